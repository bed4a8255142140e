// Avahi's client runs its own event thread (threaded poll); every call into
// it from outside that thread holds the poll's lock.
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include "platform/discovery/AvahiPoll.h"
#include "platform/discovery/ServiceAdvertiser.h"

namespace vantrel {
namespace {

class AvahiServiceAdvertiser final : public ServiceAdvertiser {
 public:
  AvahiServiceAdvertiser() = default;
  ~AvahiServiceAdvertiser() override;

  bool start(std::string* whyNot);
  void advertise(const ServiceAdvertisement& advertisement) override;
  void withdraw() override;
  void setStateObserver(StateObserver observer) override;

 private:
  using PollLock = AvahiPollLock;

  static void clientCallback(AvahiClient* client, AvahiClientState state, void* self);
  static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);

  // These run on the poll thread or with the poll lock held.
  void publish(bool onlyTXTChanged);
  void dropGroup();
  // A client that lost its daemon (stopped or restarted) stays failed, so a
  // new one takes its place and waits for the daemon.
  void reconnect();
  void report(AdvertisementState state, const std::string& detail);
  AvahiStringList* txtList() const;

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  bool running_ = false;  // the client reports a running daemon
  // Why nothing can be announced now (no daemon, a failed client); absent
  // while the daemon runs or registers the host's name.
  std::optional<std::string> daemonProblem_;
  std::optional<ServiceAdvertisement> wanted_;
  std::string publishedName_;  // the wanted name, or its alternative after a collision
  std::optional<ServiceAdvertisement> published_;
  StateObserver observer_;
};

AvahiServiceAdvertiser::~AvahiServiceAdvertiser() {
  if (poll_) avahi_threaded_poll_stop(poll_);
  if (group_) avahi_entry_group_free(group_);
  if (client_) avahi_client_free(client_);
  if (poll_) avahi_threaded_poll_free(poll_);
}

bool AvahiServiceAdvertiser::start(std::string* whyNot) {
  return startAvahiClient(poll_, client_, clientCallback, this, whyNot);
}

void AvahiServiceAdvertiser::setStateObserver(StateObserver observer) {
  PollLock lock(poll_);
  observer_ = std::move(observer);
}

void AvahiServiceAdvertiser::advertise(const ServiceAdvertisement& advertisement) {
  PollLock lock(poll_);
  const bool sameService = wanted_ && wanted_->name == advertisement.name && wanted_->type == advertisement.type &&
                           wanted_->port == advertisement.port;
  if (!sameService) publishedName_ = advertisement.name;
  wanted_ = advertisement;
  if (running_) {
    publish(sameService && group_ && published_);
  } else if (daemonProblem_) {
    report(AdvertisementState::failed, *daemonProblem_);
  } else {
    report(AdvertisementState::registering, publishedName_);
  }
}

void AvahiServiceAdvertiser::withdraw() {
  PollLock lock(poll_);
  wanted_.reset();
  dropGroup();
  report(AdvertisementState::idle, {});
}

void AvahiServiceAdvertiser::report(AdvertisementState state, const std::string& detail) {
  if (observer_) observer_(state, detail);
}

AvahiStringList* AvahiServiceAdvertiser::txtList() const {
  AvahiStringList* list = nullptr;
  for (const auto& [key, value] : wanted_->txt) list = avahi_string_list_add_pair(list, key.c_str(), value.c_str());
  return avahi_string_list_reverse(list);
}

void AvahiServiceAdvertiser::dropGroup() {
  if (group_) {
    avahi_entry_group_reset(group_);
    avahi_entry_group_free(group_);
    group_ = nullptr;
  }
  published_.reset();
}

void AvahiServiceAdvertiser::publish(bool onlyTXTChanged) {
  if (!wanted_ || !client_) return;
  AvahiStringList* txt = txtList();
  if (onlyTXTChanged) {
    int rc =
        avahi_entry_group_update_service_txt_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                    publishedName_.c_str(), wanted_->type.c_str(), nullptr, txt);
    avahi_string_list_free(txt);
    if (rc >= 0) {
      published_ = wanted_;
      return;
    }
    // The group went stale (the daemon restarted); publish afresh.
    txt = txtList();
  }
  dropGroup();
  group_ = avahi_entry_group_new(client_, groupCallback, this);
  if (!group_) {
    avahi_string_list_free(txt);
    report(AdvertisementState::failed, avahi_strerror(avahi_client_errno(client_)));
    return;
  }
  int rc = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                publishedName_.c_str(), wanted_->type.c_str(), nullptr, nullptr,
                                                wanted_->port, txt);
  avahi_string_list_free(txt);
  if (rc == AVAHI_ERR_COLLISION) {
    char* alternative = avahi_alternative_service_name(publishedName_.c_str());
    publishedName_ = alternative;
    avahi_free(alternative);
    publish(false);
    return;
  }
  if (rc < 0 || (rc = avahi_entry_group_commit(group_)) < 0) {
    report(AdvertisementState::failed, avahi_strerror(rc));
    dropGroup();
    return;
  }
  published_ = wanted_;
  report(AdvertisementState::registering, publishedName_);
}

void AvahiServiceAdvertiser::groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
  auto* advertiser = static_cast<AvahiServiceAdvertiser*>(self);
  if (group != advertiser->group_) return;
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      advertiser->report(AdvertisementState::established, advertiser->publishedName_);
      break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
      // Another host has our name: take the next alternative.
      char* alternative = avahi_alternative_service_name(advertiser->publishedName_.c_str());
      advertiser->publishedName_ = alternative;
      avahi_free(alternative);
      advertiser->publish(false);
      break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
      advertiser->report(AdvertisementState::failed,
                         avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
      break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING: break;
  }
}

void AvahiServiceAdvertiser::clientCallback(AvahiClient* client, AvahiClientState state, void* self) {
  auto* advertiser = static_cast<AvahiServiceAdvertiser*>(self);
  // The first call comes from inside avahi_client_new, before client_ is set.
  advertiser->client_ = client;
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      advertiser->running_ = true;
      advertiser->daemonProblem_.reset();
      advertiser->publish(false);
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The host name changes; our records come back once it is running.
      advertiser->running_ = false;
      advertiser->daemonProblem_.reset();
      if (advertiser->group_) avahi_entry_group_reset(advertiser->group_);
      advertiser->published_.reset();
      if (advertiser->wanted_) advertiser->report(AdvertisementState::registering, advertiser->publishedName_);
      break;
    case AVAHI_CLIENT_FAILURE:
      if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
        advertiser->reconnect();
        break;
      }
      [[fallthrough]];
    case AVAHI_CLIENT_CONNECTING:
      // The daemon went away; its groups are gone with it.
      advertiser->running_ = false;
      if (advertiser->group_) {
        avahi_entry_group_free(advertiser->group_);
        advertiser->group_ = nullptr;
      }
      advertiser->published_.reset();
      advertiser->daemonProblem_ = state == AVAHI_CLIENT_CONNECTING
                                       ? std::string("avahi-daemon is not running")
                                       : std::string("Avahi: ") + avahi_strerror(avahi_client_errno(client));
      if (advertiser->wanted_) advertiser->report(AdvertisementState::failed, *advertiser->daemonProblem_);
      break;
  }
}

void AvahiServiceAdvertiser::reconnect() {
  running_ = false;
  if (group_) {
    avahi_entry_group_free(group_);
    group_ = nullptr;
  }
  published_.reset();
  avahi_client_free(client_);
  int error = 0;
  // Its first report comes from inside: the daemon is missing, or back.
  client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, clientCallback, this, &error);
  if (!client_) {
    daemonProblem_ = std::string("Avahi: ") + avahi_strerror(error);
    if (wanted_) report(AdvertisementState::failed, *daemonProblem_);
  }
}

}  // namespace

std::unique_ptr<ServiceAdvertiser> makeAvahiServiceAdvertiser(std::string* whyNot) {
  auto advertiser = std::make_unique<AvahiServiceAdvertiser>();
  if (!advertiser->start(whyNot)) return nullptr;
  return advertiser;
}

}  // namespace vantrel
