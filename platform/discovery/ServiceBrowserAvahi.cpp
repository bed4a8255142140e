// Browsing and resolving through Avahi's client on its own event thread
// (threaded poll); calls from outside that thread hold the poll's lock.
// Avahi owns that thread and ends it when the browser goes. Events leave it
// only as work posted to the owner's main actor, guarded by a flag that stop() clears, so nothing arrives after stop().
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <atomic>
#include <set>
#include <utility>

#include "platform/discovery/AvahiPoll.h"
#include "platform/discovery/ServiceBrowser.h"

namespace vantrel {
namespace {

class AvahiServiceBrowserImpl final : public ServiceBrowser {
 public:
  ~AvahiServiceBrowserImpl() override;
  bool create();

  void start(const std::string& type, const std::string& domain, Events events, MainExecutor& main) override;
  void stop() override;
  void resolve(const BrowsedService& service, std::chrono::milliseconds timeout) override;

 private:
  using PollLock = AvahiPollLock;
  struct Where {
    AvahiIfIndex interface;
    AvahiProtocol protocol;
    friend auto operator<=>(const Where&, const Where&) = default;
  };
  struct Resolve {
    AvahiServiceBrowserImpl* owner;
    BrowsedService service;
    AvahiServiceResolver* resolver = nullptr;
    AvahiTimeout* timeout = nullptr;
  };

  static void clientCallback(AvahiClient* client, AvahiClientState state, void* self);
  static void browseCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                             AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                             AvahiLookupResultFlags flags, void* self);
  static void resolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                              AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                              const char* hostName, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                              AvahiLookupResultFlags flags, void* context);
  static void resolveTimeout(AvahiTimeout* timeout, void* context);

  // With the poll lock held or on the poll thread.
  void beginBrowse();
  void finishResolve(Resolve* resolve);
  void post(std::function<void(const Events&)> event);
  void freeResolves();

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiServiceBrowser* browser_ = nullptr;
  bool wanted_ = false;
  std::string type_;
  std::string domain_;
  Events events_;
  MainExecutor* main_ = nullptr;
  std::shared_ptr<std::atomic<bool>> live_;
  std::map<BrowsedService, std::set<Where>> seen_;
  std::set<Resolve*> resolves_;
};

AvahiServiceBrowserImpl::~AvahiServiceBrowserImpl() {
  if (poll_) {
    stop();
    avahi_threaded_poll_stop(poll_);
  }
  if (client_) avahi_client_free(client_);
  if (poll_) avahi_threaded_poll_free(poll_);
}

bool AvahiServiceBrowserImpl::create() { return startAvahiClient(poll_, client_, clientCallback, this); }

void AvahiServiceBrowserImpl::post(std::function<void(const Events&)> event) {
  if (!main_ || !live_) return;
  auto live = live_;
  Events events = events_;
  main_->post([live, events = std::move(events), event = std::move(event)] {
    if (live->load()) event(events);
  });
}

void AvahiServiceBrowserImpl::start(const std::string& type, const std::string& domain, Events events,
                                    MainExecutor& main) {
  PollLock lock(poll_);
  if (wanted_) return;
  wanted_ = true;
  type_ = type;
  domain_ = domain;
  events_ = std::move(events);
  main_ = &main;
  live_ = std::make_shared<std::atomic<bool>>(true);
  if (avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING) beginBrowse();
}

void AvahiServiceBrowserImpl::freeResolves() {
  const AvahiPoll* api = avahi_threaded_poll_get(poll_);
  for (Resolve* resolve : resolves_) {
    if (resolve->resolver) avahi_service_resolver_free(resolve->resolver);
    if (resolve->timeout) api->timeout_free(resolve->timeout);
    delete resolve;
  }
  resolves_.clear();
}

void AvahiServiceBrowserImpl::stop() {
  PollLock lock(poll_);
  if (live_) live_->store(false);
  live_.reset();
  wanted_ = false;
  if (browser_) avahi_service_browser_free(browser_);
  browser_ = nullptr;
  freeResolves();
  seen_.clear();
}

void AvahiServiceBrowserImpl::beginBrowse() {
  if (browser_ || !wanted_) return;
  browser_ = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(), domain_.c_str(),
                                       AvahiLookupFlags(0), browseCallback, this);
  if (!browser_) {
    std::string reason = avahi_strerror(avahi_client_errno(client_));
    post([reason](const Events& e) {
      if (e.browseFailed) e.browseFailed(reason);
    });
  }
}

void AvahiServiceBrowserImpl::clientCallback(AvahiClient* client, AvahiClientState state, void* self) {
  auto* owner = static_cast<AvahiServiceBrowserImpl*>(self);
  owner->client_ = client;  // the first call comes from inside avahi_client_new
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING: owner->beginBrowse(); break;
    case AVAHI_CLIENT_FAILURE:
    case AVAHI_CLIENT_CONNECTING: {
      // The daemon is gone: so are its browsers. The owner decides when to
      // start again.
      if (owner->browser_) {
        avahi_service_browser_free(owner->browser_);
        owner->browser_ = nullptr;
      }
      if (owner->wanted_ && state == AVAHI_CLIENT_FAILURE) {
        std::string reason = avahi_strerror(avahi_client_errno(client));
        owner->post([reason](const Events& e) {
          if (e.browseFailed) e.browseFailed(reason);
        });
      }
      break;
    }
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING: break;
  }
}

void AvahiServiceBrowserImpl::browseCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                                             AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                                             const char* type, const char* domain, AvahiLookupResultFlags, void* self) {
  auto* owner = static_cast<AvahiServiceBrowserImpl*>(self);
  if (browser != owner->browser_) return;
  switch (event) {
    case AVAHI_BROWSER_NEW: {
      BrowsedService service{name, type, domain};
      auto& where = owner->seen_[service];
      const bool first = where.empty();
      where.insert({interface, protocol});
      if (first) {
        owner->post([service](const Events& e) {
          if (e.found) e.found(service);
        });
      }
      break;
    }
    case AVAHI_BROWSER_REMOVE: {
      BrowsedService service{name, type, domain};
      auto it = owner->seen_.find(service);
      if (it == owner->seen_.end()) break;
      it->second.erase({interface, protocol});
      if (it->second.empty()) {
        owner->seen_.erase(it);
        owner->post([service](const Events& e) {
          if (e.removed) e.removed(service);
        });
      }
      break;
    }
    case AVAHI_BROWSER_FAILURE: {
      std::string reason = avahi_strerror(avahi_client_errno(owner->client_));
      owner->post([reason](const Events& e) {
        if (e.browseFailed) e.browseFailed(reason);
      });
      break;
    }
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
    case AVAHI_BROWSER_ALL_FOR_NOW: break;
  }
}

void AvahiServiceBrowserImpl::resolve(const BrowsedService& service, std::chrono::milliseconds timeout) {
  PollLock lock(poll_);
  if (!wanted_) return;
  auto it = seen_.find(service);
  AvahiIfIndex interface = AVAHI_IF_UNSPEC;
  AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
  if (it != seen_.end() && !it->second.empty()) {
    interface = it->second.begin()->interface;
    protocol = it->second.begin()->protocol;
  }
  auto* pending = new Resolve{this, service};
  pending->resolver = avahi_service_resolver_new(client_, interface, protocol, service.name.c_str(),
                                                 service.type.c_str(), service.domain.c_str(), AVAHI_PROTO_UNSPEC,
                                                 AvahiLookupFlags(0), resolveCallback, pending);
  if (!pending->resolver) {
    std::string reason = avahi_strerror(avahi_client_errno(client_));
    delete pending;
    post([service, reason](const Events& e) {
      if (e.resolveFailed) e.resolveFailed(service, reason);
    });
    return;
  }
  struct timeval when;
  avahi_elapse_time(&when, static_cast<unsigned>(timeout.count()), 0);
  const AvahiPoll* api = avahi_threaded_poll_get(poll_);
  pending->timeout = api->timeout_new(api, &when, resolveTimeout, pending);
  resolves_.insert(pending);
}

void AvahiServiceBrowserImpl::finishResolve(Resolve* resolve) {
  if (resolve->resolver) avahi_service_resolver_free(resolve->resolver);
  if (resolve->timeout) avahi_threaded_poll_get(poll_)->timeout_free(resolve->timeout);
  resolves_.erase(resolve);
  delete resolve;
}

void AvahiServiceBrowserImpl::resolveTimeout(AvahiTimeout*, void* context) {
  auto* resolve = static_cast<Resolve*>(context);
  AvahiServiceBrowserImpl* owner = resolve->owner;
  BrowsedService service = resolve->service;
  resolve->timeout = nullptr;  // a fired timeout is freed by the poll
  owner->post([service](const Events& e) {
    if (e.resolveFailed) e.resolveFailed(service, "Timed out");
  });
  owner->finishResolve(resolve);
}

void AvahiServiceBrowserImpl::resolveCallback(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol,
                                              AvahiResolverEvent event, const char*, const char*, const char*,
                                              const char* hostName, const AvahiAddress* address, uint16_t port,
                                              AvahiStringList* txt, AvahiLookupResultFlags, void* context) {
  auto* resolve = static_cast<Resolve*>(context);
  AvahiServiceBrowserImpl* owner = resolve->owner;
  if (event == AVAHI_RESOLVER_FOUND) {
    ResolvedService resolved;
    resolved.service = resolve->service;
    resolved.hostName = hostName ? hostName : "";
    if (address) {
      char text[AVAHI_ADDRESS_STR_MAX];
      if (avahi_address_snprint(text, sizeof text, address)) resolved.addresses.push_back(text);
    }
    resolved.port = port;
    if (txt) {
      std::map<std::string, std::optional<std::string>> record;
      for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        if (avahi_string_list_get_pair(item, &key, &value, &size) < 0) continue;
        record[key] = value ? std::optional<std::string>(std::string(value, size)) : std::nullopt;
        avahi_free(key);
        avahi_free(value);
      }
      resolved.txt = std::move(record);
    }
    owner->post([resolved](const Events& e) {
      if (e.resolved) e.resolved(resolved);
    });
  } else {
    BrowsedService service = resolve->service;
    std::string reason = avahi_strerror(avahi_client_errno(owner->client_));
    owner->post([service, reason](const Events& e) {
      if (e.resolveFailed) e.resolveFailed(service, reason);
    });
  }
  owner->finishResolve(resolve);
}

}  // namespace

std::unique_ptr<ServiceBrowser> makeAvahiServiceBrowser() {
  auto browser = std::make_unique<AvahiServiceBrowserImpl>();
  if (!browser->create()) return nullptr;
  return browser;
}

}  // namespace vantrel
