#pragma once
// ActorId: the identity of a document's writer, a byte buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace inkslate::plait {

class ActorId {
 public:
  // The 16 bytes of a new random (version 4) UUID.
  ActorId();
  // A UUID's 16 bytes in the order of its text form.
  explicit ActorId(const std::array<std::uint8_t, 16>& uuid);

  // At most 128 bytes (none is fine); absent for more.
  static std::optional<ActorId> fromData(std::span<const std::uint8_t> data);
  // The bytes as a document reports them, without the length check.
  static ActorId wrapping(std::vector<std::uint8_t> data);

  static constexpr std::size_t kMaxBytes = 128;

  const std::vector<std::uint8_t>& data() const { return data_; }

  // Two upper-case hexadecimal digits per byte: 0A FF gives "0AFF".
  std::string description() const;

  friend bool operator==(const ActorId&, const ActorId&) = default;

 private:
  struct Unchecked {};
  ActorId(Unchecked, std::vector<std::uint8_t> data) : data_(std::move(data)) {}
  std::vector<std::uint8_t> data_;
};

}  // namespace inkslate::plait

template <>
struct std::hash<inkslate::plait::ActorId> {
  std::size_t operator()(const inkslate::plait::ActorId& a) const;
};
