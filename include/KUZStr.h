// kzstr_t: a text member for the large static tables (resource managers, peers, racks). An
// empty kzstr_t is all zero bytes, so a table of them lies in zero-filled storage that the
// loader never writes: a std::string member points into itself, and in a position-independent
// program every such pointer of a static table is a relocation that makes its page resident
// and private at load. The text lives on the heap once set; reads of an unset one see a shared
// empty string. Used where std::string was, with the same operations.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

class kzstr_t {
public:
  constexpr kzstr_t() noexcept = default;
  kzstr_t(const kzstr_t &O) : S(O.S != nullptr ? new std::string(*O.S) : nullptr) {}
  kzstr_t(kzstr_t &&O) noexcept : S(O.S) { O.S = nullptr; }
  kzstr_t(const std::string &V) : S(new std::string(V)) {}
  kzstr_t(std::string &&V) : S(new std::string(std::move(V))) {}
  kzstr_t(const char *V) : S(new std::string(V)) {}
  ~kzstr_t() { delete S; }

  kzstr_t &operator=(const kzstr_t &O)
  {
    if (this != &O)
      ref() = O.str();
    return *this;
  }
  kzstr_t &operator=(kzstr_t &&O) noexcept
  {
    std::swap(S, O.S);
    return *this;
  }
  kzstr_t &operator=(const std::string &V) { ref() = V; return *this; }
  kzstr_t &operator=(std::string &&V) { ref() = std::move(V); return *this; }
  kzstr_t &operator=(const char *V) { ref() = V; return *this; }
  kzstr_t &operator=(std::string_view V) { ref() = V; return *this; }
  kzstr_t &operator=(char C) { ref() = C; return *this; }

  // The text, for reading; an unset one is the shared empty string.
  const std::string &str() const noexcept { return S != nullptr ? *S : __Empty(); }
  operator const std::string &() const noexcept { return str(); }
  operator std::string_view() const noexcept { return str(); }
  // The text, for writing: set from here on.
  std::string &ref()
  {
    if (S == nullptr)
      S = new std::string;
    return *S;
  }

  bool empty() const noexcept { return S == nullptr || S->empty(); }
  std::size_t size() const noexcept { return str().size(); }
  std::size_t length() const noexcept { return str().size(); }
  const char *c_str() const noexcept { return str().c_str(); }
  const char *data() const noexcept { return str().data(); }
  char operator[](std::size_t I) const { return str()[I]; }
  char front() const { return str().front(); }
  char back() const { return str().back(); }
  std::string::const_iterator begin() const noexcept { return str().begin(); }
  std::string::const_iterator end() const noexcept { return str().end(); }
  void clear() noexcept
  {
    if (S != nullptr)
      S->clear();
  }
  template <class... A> auto find(A &&...Args) const { return str().find(std::forward<A>(Args)...); }
  template <class... A> auto rfind(A &&...Args) const { return str().rfind(std::forward<A>(Args)...); }
  template <class... A> auto compare(A &&...Args) const { return str().compare(std::forward<A>(Args)...); }
  template <class... A> std::string substr(A &&...Args) const { return str().substr(std::forward<A>(Args)...); }
  template <class... A> auto find_first_of(A &&...Args) const
  {
    return str().find_first_of(std::forward<A>(Args)...);
  }
  template <class... A> auto find_first_not_of(A &&...Args) const
  {
    return str().find_first_not_of(std::forward<A>(Args)...);
  }
  template <class... A> auto find_last_of(A &&...Args) const
  {
    return str().find_last_of(std::forward<A>(Args)...);
  }
  template <class... A> auto find_last_not_of(A &&...Args) const
  {
    return str().find_last_not_of(std::forward<A>(Args)...);
  }
  template <class T> bool starts_with(T &&V) const { return str().starts_with(std::forward<T>(V)); }
  template <class... A> kzstr_t &assign(A &&...Args) { ref().assign(std::forward<A>(Args)...); return *this; }
  template <class... A> kzstr_t &append(A &&...Args) { ref().append(std::forward<A>(Args)...); return *this; }
  template <class T> kzstr_t &operator+=(T &&V) { ref() += std::forward<T>(V); return *this; }
  kzstr_t &operator+=(const kzstr_t &V) { ref() += V.str(); return *this; }
  void push_back(char C) { ref().push_back(C); }
  void pop_back() { ref().pop_back(); }
  template <class... A> kzstr_t &erase(A &&...Args) { ref().erase(std::forward<A>(Args)...); return *this; }
  template <class... A> void resize(A &&...Args) { ref().resize(std::forward<A>(Args)...); }
  void reserve(std::size_t N) { ref().reserve(N); }
  void swap(std::string &O) { ref().swap(O); }

  friend bool operator==(const kzstr_t &A, const kzstr_t &B) noexcept { return A.str() == B.str(); }
  friend bool operator==(const kzstr_t &A, const std::string &B) noexcept { return A.str() == B; }
  friend bool operator==(const kzstr_t &A, const char *B) noexcept { return A.str() == B; }
  friend bool operator==(const kzstr_t &A, std::string_view B) noexcept { return A.str() == B; }
  friend std::string operator+(const kzstr_t &A, const std::string &B) { return A.str() + B; }
  friend std::string operator+(const kzstr_t &A, const char *B) { return A.str() + B; }
  friend std::string operator+(const kzstr_t &A, char B) { return A.str() + B; }
  friend std::string operator+(const std::string &A, const kzstr_t &B) { return A + B.str(); }
  friend std::string operator+(const char *A, const kzstr_t &B) { return A + B.str(); }
  friend std::string operator+(char A, const kzstr_t &B) { return A + B.str(); }
  friend std::string operator+(std::string &&A, const kzstr_t &B) { return std::move(A) + B.str(); }

private:
  static const std::string &__Empty() noexcept
  {
    static const std::string E;
    return E;
  }
  std::string *S = nullptr; // owned; null = empty, never set
};
