#include "proj/context.hpp"

#include <type_traits>
#include <utility>

#include "proj/exception.hpp"

namespace pelk::proj {

namespace {

// Never destroyed before another static that might still use it: with a
// trivial destructor it is never destroyed at all.
static_assert(std::is_trivially_destructible_v<std::mutex>,
              "the process-wide mutex must outlive every static that locks it");
std::mutex& default_context_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

Context::Context(bool use_default_context, std::optional<std::string> proj_data_path)
    : mutex(use_default_context ? default_context_mutex() : own_mutex) {
  if (!use_default_context) {
    pj_context = proj_context_create();
    if (pj_context == nullptr) throw Exception("Failed to create context.");
    if (proj_data_path) {
      // An empty string is still a path: PROJ gets exactly the list it was given.
      const char* const paths[] = {proj_data_path->c_str()};
      proj_context_set_search_paths(pj_context, 1, paths);
    }
  } else if (proj_data_path) {
    throw Exception("proj_data_path cannot be given for default context");
  }
}

Context::~Context() {
  if (error_reset_handle != nullptr) {
    // proj_destroy writes the context's error state, which contexts on PROJ's
    // default context share with every other such Context.
    const std::lock_guard<std::mutex> lock(mutex);
    proj_destroy(error_reset_handle);
  }
  if (pj_context != nullptr) {
    proj_context_destroy(pj_context);
    pj_context = nullptr;
  }
}

void Context::clear_error() {
  if (proj_context_errno(pj_context) == 0) return;
  if (error_reset_handle == nullptr) error_reset_handle = proj_create(pj_context, "+proj=noop");
  // Resetting through a PJ clears the number of the PJ's context.
  if (error_reset_handle != nullptr) proj_errno_reset(error_reset_handle);
}

// Exception lives here with the context whose error state it reports.

namespace {

// Read while the caller holds context.mutex, so the number is that of the
// caller's failed call.
std::string reason(Context& context) {
  const int error = proj_context_errno(context.pj_context);
  if (error == 0) return "Unknown";
  const char* const text = proj_context_errno_string(context.pj_context, error);
  // A number without a text says no more than no number at all.
  return text != nullptr && *text != '\0' ? text : "Unknown";
}

}  // namespace

Exception::Exception(std::string text) : message(std::move(text)) {}

Exception::Exception(std::string text, Context& context)
    : message(std::move(text) + "\nReason: " + reason(context)) {}

Exception::Exception(std::string text, std::shared_ptr<Context> context)
    : Exception(std::move(text), *context) {}

const char* Exception::what() const noexcept { return message.c_str(); }

}  // namespace pelk::proj
