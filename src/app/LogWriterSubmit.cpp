/*
 * Forwards a line through an atomic function pointer; while that pointer is null, the line is
 * silently dropped.
 */
#include "app/LoggerProConfig.h"

namespace logwriter_detail {
std::atomic<TSubmit> submit{nullptr};
}  // namespace logwriter_detail

void LogWriterSubmit(TLogLevel level, const std::string& tag, const std::string& text) noexcept {
    if (const auto submit = logwriter_detail::submit.load(std::memory_order_acquire)) {
        submit(level, tag, text);
    }
}
