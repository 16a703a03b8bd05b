// Symbolic links that name a device, such as the dosdevices links of COM ports.
#pragma once

#include "platform/SystemFailure.h"

#include <string>

// Makes linkPath point at target, replacing whatever is there in one step (a reader sees the old
// link or the new one, never none); false on failure, with the call that failed in failure when
// it is given.
bool PointLinkAt(const std::string& linkPath, const std::string& target,
                 SystemFailure* failure = nullptr);

// Target of the link at linkPath; empty when it is no link or cannot be read.
std::string LinkTarget(const std::string& linkPath);

// Removes linkPath when it is a link that still points at target; false otherwise.
bool RemoveLinkIfPointsAt(const std::string& linkPath, const std::string& target);
