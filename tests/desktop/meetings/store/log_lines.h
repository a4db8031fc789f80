#pragma once
// The log capture of the meeting notes tests.

#include "support/log_capture.h"

namespace tarvik::desktop::meetings::store::testing {

using LogLines = test_support::LogCapture;

}  // namespace tarvik::desktop::meetings::store::testing
