// An environment variable set for one test, or unset with nullptr, and put back as it was after.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace cfq::test {

class Variable {
  public:
    Variable(const char* name, const char* value) : name_(name)
    {
        if (const char* was = ::getenv(name))
            before_ = was;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~Variable() { before_ ? ::setenv(name_, before_->c_str(), 1) : ::unsetenv(name_); }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> before_;
};

}  // namespace cfq::test
