// Sets environment variables for one scope (an empty value unsets one) and puts back what was
// there when the scope ends.
#pragma once

#include <wx/string.h>
#include <wx/utils.h>

#include <map>
#include <string>
#include <utility>

class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
      wxString before;
      const bool wasSet = wxGetEnv(name, &before);
      saved_[name] = {wasSet, before};
      if (value.empty()) {
        wxUnsetEnv(name);
      } else {
        wxSetEnv(name, value);
      }
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, was] : saved_) {
      if (was.first) {
        wxSetEnv(name, was.second);
      } else {
        wxUnsetEnv(name);
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::map<std::string, std::pair<bool, wxString>> saved_;
};
