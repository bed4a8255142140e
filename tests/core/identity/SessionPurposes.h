#pragma once
// Every sealing purpose with its seal and open, for the tests that walk them all.

#include <string_view>

#include "core/identity/SessionCrypto.h"

namespace vantrel {

struct SessionPurposeCase {
  std::string_view label;
  VantrelSessionCrypto::Seal seal;
  VantrelSessionCrypto::Open open;
};

inline const SessionPurposeCase kSessionPurposes[] = {
    {VantrelSessionPurpose::command, VantrelSessionCrypto::sealCommand, VantrelSessionCrypto::openCommand},
    {VantrelSessionPurpose::screenFrame, VantrelSessionCrypto::sealScreenFrame, VantrelSessionCrypto::openScreenFrame},
    {VantrelSessionPurpose::localDirectAccess, VantrelSessionCrypto::sealLocalDirectAccess,
     VantrelSessionCrypto::openLocalDirectAccess},
    {VantrelSessionPurpose::localDirectReadiness, VantrelSessionCrypto::sealLocalDirectReadiness,
     VantrelSessionCrypto::openLocalDirectReadiness},
    {VantrelSessionPurpose::localPairingCredential, VantrelSessionCrypto::sealLocalPairingCredential,
     VantrelSessionCrypto::openLocalPairingCredential},
    {VantrelSessionPurpose::localDirectCredential, VantrelSessionCrypto::sealLocalDirectCredential,
     VantrelSessionCrypto::openLocalDirectCredential},
};

}  // namespace vantrel
