#pragma once

#include <proj.h>

#include <mutex>
#include <optional>
#include <string>

namespace pelk::proj {

// A PROJ context handle and the mutex that serialises every PROJ call made
// with it. Always created with std::make_shared and shared.
class Context {
 public:
  // A fresh PROJ context (optionally with one data search path), or, with
  // use_default_context, PROJ's default context (a null handle).
  explicit Context(bool use_default_context = false,
                   std::optional<std::string> proj_data_path = std::nullopt);
  ~Context();

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  PJ_CONTEXT* pj_context = nullptr;
  // Plain, not recursive: whoever holds it must not lock it again.
  std::mutex mutex;
};

}  // namespace pelk::proj
