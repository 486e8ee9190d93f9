#pragma once

#include <proj.h>

#include <memory>
#include <mutex>

#include "proj/context.hpp"

namespace pelk::proj {

// Destroys a PJ with its context's lock held: proj_destroy writes the
// context's error state, so it must not run beside another call in that
// context. The context outlives the PJ, being the first field of the PJ's
// owner. A holder never releases its PJ while its owner holds the lock
// (members are destroyed after a constructor body's lock guard), and a
// unique_ptr cannot fail to take a PJ, so the lock is never taken twice.
class DestroyWithLock {
 public:
  explicit DestroyWithLock(Context& context) noexcept : context(&context) {}

  void operator()(PJ* object) const noexcept {
    const std::lock_guard<std::mutex> lock(context->mutex);
    proj_destroy(object);
  }

 private:
  Context* context;
};

// The one owner of a PJ.
using PjHandle = std::unique_ptr<PJ, DestroyWithLock>;

}  // namespace pelk::proj
