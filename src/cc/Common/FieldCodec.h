#pragma once

#include "Common/Serializable.h"
#include "Common/Serialization.h"
#include "Common/String.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <tuple>
#include <vector>

namespace Cindral {

/// Measures, writes and reads a record body given as the list of its fields in the order they
/// are written, so that the body's length, its encoding and its decoding follow one list and
/// cannot disagree. The form written follows the field's type:
///   - bool: one byte, 0 or 1; any nonzero byte reads as true;
///   - an integer of 2, 4 or 8 bytes: an i16, i32 or i64, a signed one as its unsigned bits;
///   - double: the 16-byte real;
///   - String: a vstr; reading empties the field, then assigns the text up to its first zero
///     byte;
///   - a versioned record (a Serializable): its own envelope;
///   - an array: its elements;
///   - a list of versioned records: an i32 count, then each entry's envelope; reading appends
///     the entries to those the list already holds;
///   - any other list: a vi32 count, then each entry, either a field of the kinds above or a
///     struct written as the fields that an overload `entry_fields(entry, visit)` beside the
///     struct's type hands to `visit`; reading replaces the list's entries.
/// A list count that the rest of the input cannot hold, each entry taking at least the bytes of
/// an empty one, is refused with SERIALIZATION_INPUT_OVERRUN before the list grows.
///
/// A record names its fields once as a tuple of references (std::tie over the record, const or
/// not) and hands it to length(), encode() and decode(); a record whose body is one of several
/// lists, as a group of the statistics record is, hands the visitors below to that list.
class FieldCodec {
  /// The integers that have a form of their own: bool and those of 2, 4 or 8 bytes.
  template <typename T>
  static constexpr bool wire_integer = std::integral<T> &&
                                       (std::same_as<T, bool> || sizeof(T) == 2 || sizeof(T) == 4 ||
                                        sizeof(T) == 8);

public:
  /// Adds up the encoded length of the fields it is given.
  class Measure {
  public:
    template <typename... Field>
    void operator()(const Field&... fields) {
      (add(fields), ...);
    }

    size_t length = 0;

  private:
    void add(double) { length += Serialization::encoded_length_double(); }
    void add(const String& text) { length += Serialization::encoded_length_vstr(text); }
    void add(const Serializable& record) { length += record.encoded_length(); }
    template <typename T>
    requires wire_integer<T>
    void add(T) { length += std::same_as<T, bool> ? 1 : sizeof(T); }
    template <typename T, size_t N>
    void add(const T (&values)[N]) {
      for (const T& value : values)
        add(value);
    }
    template <typename T>
    void add(const std::vector<T>& list) {
      if constexpr (std::derived_from<T, Serializable>)
        length += 4;
      else
        length += Serialization::encoded_length_vi32(static_cast<uint32_t>(list.size()));
      for (const T& entry : list)
        add_entry(entry);
    }
    template <typename T>
    void add_entry(const T& entry) {
      if constexpr (requires { entry_fields(entry, *this); })
        entry_fields(entry, *this);
      else
        add(entry);
    }
  };

  /// Writes the fields it is given.
  class Encode {
  public:
    explicit Encode(uint8_t** bufp) : m_bufp(bufp) {}

    template <typename... Field>
    void operator()(const Field&... fields) {
      (put(fields), ...);
    }

  private:
    void put(double value) { Serialization::encode_double(m_bufp, value); }
    void put(const String& text) { Serialization::encode_vstr(m_bufp, text); }
    void put(const Serializable& record) { record.encode(m_bufp); }
    template <typename T>
    requires wire_integer<T>
    void put(T value) {
      if constexpr (std::same_as<T, bool>)
        Serialization::encode_bool(m_bufp, value);
      else if constexpr (sizeof(T) == 2)
        Serialization::encode_i16(m_bufp, static_cast<uint16_t>(value));
      else if constexpr (sizeof(T) == 4)
        Serialization::encode_i32(m_bufp, static_cast<uint32_t>(value));
      else
        Serialization::encode_i64(m_bufp, static_cast<uint64_t>(value));
    }
    template <typename T, size_t N>
    void put(const T (&values)[N]) {
      for (const T& value : values)
        put(value);
    }
    template <typename T>
    void put(const std::vector<T>& list) {
      if constexpr (std::derived_from<T, Serializable>)
        Serialization::encode_i32(m_bufp, static_cast<uint32_t>(list.size()));
      else
        Serialization::encode_vi32(m_bufp, static_cast<uint32_t>(list.size()));
      for (const T& entry : list)
        put_entry(entry);
    }
    template <typename T>
    void put_entry(const T& entry) {
      if constexpr (requires { entry_fields(entry, *this); })
        entry_fields(entry, *this);
      else
        put(entry);
    }

    uint8_t** m_bufp;
  };

  /// Reads the fields it is given.
  class Decode {
  public:
    Decode(const uint8_t** bufp, size_t* remainp) : m_bufp(bufp), m_remainp(remainp) {}

    template <typename... Field>
    void operator()(Field&... fields) {
      (get(fields), ...);
    }

  private:
    void get(double& value) { value = Serialization::decode_double(m_bufp, m_remainp); }
    void get(String& text) {
      text.clear();
      text = Serialization::decode_vstr(m_bufp, m_remainp);
    }
    void get(Serializable& record) { record.decode(m_bufp, m_remainp); }
    template <typename T>
    requires wire_integer<T>
    void get(T& value) {
      if constexpr (std::same_as<T, bool>)
        value = Serialization::decode_bool(m_bufp, m_remainp);
      else if constexpr (sizeof(T) == 2)
        value = static_cast<T>(Serialization::decode_i16(m_bufp, m_remainp));
      else if constexpr (sizeof(T) == 4)
        value = static_cast<T>(Serialization::decode_i32(m_bufp, m_remainp));
      else
        value = static_cast<T>(Serialization::decode_i64(m_bufp, m_remainp));
    }
    template <typename T, size_t N>
    void get(T (&values)[N]) {
      for (T& value : values)
        get(value);
    }
    template <typename T>
    void get(std::vector<T>& list) {
      if constexpr (std::derived_from<T, Serializable>) {
        // The count is signed on the wire: a negative one is refused with the huge ones.
        uint32_t count = Serialization::decode_i32(m_bufp, m_remainp);
        check_count<T>(count, std::numeric_limits<int32_t>::max());
        list.reserve(list.size() + count);
        T entry;
        for (uint32_t i = 0; i < count; ++i) {
          entry.decode(m_bufp, m_remainp);
          list.push_back(entry);
        }
      } else if constexpr (std::same_as<T, String>) {
        // A list of texts holds exactly those decoded: one that breaks off part-way keeps the
        // texts before the break, and none of those the list held before.
        uint32_t count = Serialization::decode_vi32(m_bufp, m_remainp);
        check_count<T>(count, std::numeric_limits<uint32_t>::max());
        list.clear();
        list.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
          String text;
          get(text);
          list.push_back(std::move(text));
        }
      } else {
        // Lists of records are sized by their count before their entries are read.
        uint32_t count = Serialization::decode_vi32(m_bufp, m_remainp);
        check_count<T>(count, std::numeric_limits<uint32_t>::max());
        list.resize(count);
        for (T& entry : list)
          get_entry(entry);
      }
    }
    template <typename T>
    void get_entry(T& entry) {
      if constexpr (requires { entry_fields(entry, *this); })
        entry_fields(entry, *this);
      else
        get(entry);
    }

    /// Refuses a count above `most`, or one that the rest of the input cannot hold.
    template <typename T>
    void check_count(uint32_t count, uint32_t most) {
      const T empty{};
      Measure smallest;
      if constexpr (requires { entry_fields(empty, smallest); })
        entry_fields(empty, smallest);
      else
        smallest(empty);
      if (count > most || count > *m_remainp / smallest.length)
        Serialization::throw_overrun(static_cast<uint64_t>(count) * smallest.length, *m_remainp,
                                     __LINE__, __PRETTY_FUNCTION__, __FILE__);
    }

    const uint8_t** m_bufp;
    size_t* m_remainp;
  };

  /// The encoded length of `fields`.
  template <typename... Field>
  static size_t length(const std::tuple<Field&...>& fields) {
    Measure measure;
    std::apply(measure, fields);
    return measure.length;
  }

  /// Writes `fields` at the cursor and advances it.
  template <typename... Field>
  static void encode(uint8_t** bufp, const std::tuple<Field&...>& fields) {
    std::apply(Encode(bufp), fields);
  }

  /// Reads `fields` at the cursor, advancing it and lowering the count of bytes left.
  template <typename... Field>
  static void decode(const uint8_t** bufp, size_t* remainp, const std::tuple<Field&...>& fields) {
    std::apply(Decode(bufp, remainp), fields);
  }
};

} // namespace Cindral
