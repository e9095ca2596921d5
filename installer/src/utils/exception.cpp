/*
 * Builds the text once, at construction: the failed step, then the system's text and number when
 * there is one, kept both wide and as UTF-8.
 */
#include "utils/exception.h"

#include "utils/debug_log.h"
#include "utils/text.h"

namespace Utils {

Exception::Exception(std::wstring what_failed, uint32_t os_error)
    : what_failed_(std::move(what_failed)), os_error_(os_error), message_(what_failed_) {
  if (os_error_ != 0) message_ += FormatWide(L": %s (error %u)", SystemErrorText(os_error_), os_error_);
  narrow_ = ToMultiByte(message_, kCodePageUtf8);
}

}  // namespace Utils
