#include "proj/context.hpp"

#include <utility>

#include "proj/exception.hpp"

namespace pelk::proj {

Context::Context(bool use_default_context, std::optional<std::string> proj_data_path) {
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
  if (pj_context != nullptr) {
    proj_context_destroy(pj_context);
    pj_context = nullptr;
  }
}

// Exception lives here with the context whose error state it reports.

namespace {

// Read while the caller holds context.mutex, so the number is that of the
// caller's failed call.
std::string reason(Context& context) {
  const int error = proj_context_errno(context.pj_context);
  if (error == 0) return "Unknown";
  const char* const text = proj_context_errno_string(context.pj_context, error);
  return text != nullptr ? text : "";
}

}  // namespace

Exception::Exception(std::string text) : message(std::move(text)) {}

Exception::Exception(std::string text, Context& context)
    : message(std::move(text) + "\nReason: " + reason(context)) {}

Exception::Exception(std::string text, std::shared_ptr<Context> context)
    : Exception(std::move(text), *context) {}

const char* Exception::what() const noexcept { return message.c_str(); }

}  // namespace pelk::proj
