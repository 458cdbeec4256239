#pragma once
// BindingError: a bound text or counter value could not be tied to a place of a document.

#include <string>

namespace inkslate::plait {

struct BindingError {
  enum class Case { InvalidPath, NotText, NotCounter, Unbound };

  static BindingError InvalidPath(std::string path) { return {Case::InvalidPath, std::move(path)}; }
  static BindingError NotText() { return {Case::NotText, {}}; }
  static BindingError NotCounter() { return {Case::NotCounter, {}}; }
  static BindingError Unbound() { return {Case::Unbound, {}}; }

  Case kind = Case::InvalidPath;
  std::string path;  // InvalidPath only

  std::string errorDescription() const;

  friend bool operator==(const BindingError&, const BindingError&) = default;
};

}  // namespace inkslate::plait
