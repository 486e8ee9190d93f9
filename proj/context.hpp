#pragma once

#include <proj.h>

#include <mutex>
#include <optional>
#include <string>

namespace pelk::proj {

// A PROJ context handle and the mutex that serialises every PROJ call made
// with it. Always created with std::make_shared and shared.
class Context {
 private:
  // Declared before `mutex`, which may refer to it.
  std::mutex own_mutex;

 public:
  // A fresh PROJ context (optionally with one data search path), or, with
  // use_default_context, PROJ's default context (a null handle).
  explicit Context(bool use_default_context = false,
                   std::optional<std::string> proj_data_path = std::nullopt);
  ~Context();

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Sets the context's error number back to 0; the caller holds `mutex`.
  // PROJ records an error only while that number is 0 and never clears it,
  // so without this a failure would report whatever failed first.
  void clear_error();

  PJ_CONTEXT* pj_context = nullptr;
  // Plain, not recursive: whoever holds it must not lock it again. All
  // contexts on PROJ's default context share one process-wide mutex, since
  // they share that one PROJ context.
  std::mutex& mutex;

 private:
  // A trivial operation of this context, made the first time an error has
  // to be cleared: proj_errno_reset needs a PJ, and a CRS being created has
  // none yet.
  PJ* error_reset_handle = nullptr;
};

}  // namespace pelk::proj
