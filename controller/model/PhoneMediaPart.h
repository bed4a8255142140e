#pragma once
// Media files chosen on the controller, uploaded to the host of the live
// session through commands, with the progress the screens show. Main actor
// only; its operation runs inside a model operation, which keeps the model
// alive.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "controller/model/CommandChannel.h"
#include "controller/model/ModelTypes.h"
#include "controller/model/Observation.h"

namespace vantrel {

class PhoneMediaPart {
  // First: the properties below register with it.
  ObservationRegistrar& registrar_;
  ModelCommandChannel& channel_;
  Observable<std::optional<std::string>>& lastMessage_;

 public:
  PhoneMediaPart(ObservationRegistrar& registrar, ModelCommandChannel& channel,
                 Observable<std::optional<std::string>>& lastMessage)
      : registrar_(registrar), channel_(channel), lastMessage_(lastMessage) {}
  PhoneMediaPart(const PhoneMediaPart&) = delete;
  PhoneMediaPart& operator=(const PhoneMediaPart&) = delete;

  Observable<bool> isPhoneMediaUploading{registrar_, "isPhoneMediaUploading", false};
  Observable<double> phoneMediaUploadProgress{registrar_, "phoneMediaUploadProgress", 0.0};
  Observable<std::vector<PhoneMediaUploadResult>> lastPhoneMediaUploadResults{
      registrar_, "lastPhoneMediaUploadResults", {}};

  // Per file a begin, chunks of 196,608 bytes and a finish; the saved paths
  // then go to the host's clipboard when asked.
  asio::awaitable<std::vector<PhoneMediaUploadResult>> uploadPhoneMedia(std::vector<PhoneMediaUploadRequest> requests,
                                                                        bool copyPathsToMacClipboard);
};

}  // namespace vantrel
