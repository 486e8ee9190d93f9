#pragma once

#include <exception>
#include <memory>
#include <string>

namespace pelk::proj {

class Context;

class Exception : public std::exception {
 public:
  explicit Exception(std::string text);
  // The forms with a context append "\nReason: " and PROJ's text for the
  // context's error number. The caller must hold context.mutex.
  Exception(std::string text, Context& context);
  Exception(std::string text, std::shared_ptr<Context> context);

  const char* what() const noexcept override;

 private:
  std::string message;
};

}  // namespace pelk::proj
