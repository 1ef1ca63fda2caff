// Recording and replay. These exports check their arguments before they attach.

#include "api/call.hpp"
#include "core/command_data.hpp"
#include "platform/encoding.hpp"

using namespace norvalib;

namespace {

constexpr Position kBadHandle{15};

Call Entered(const char* name, std::uint32_t handle) {
  return Call(name, handle).BadHandleAt(kBadHandle).Enter();
}

/// Calls the W form of an export with the text that its A form was given.
template <class WideForm>
Result WithWideText(const char* text, WideForm wide_form) {
  return Guarded([&] { return wide_form(ToWide(ToUtf16(text)).c_str()); });
}

template <class Letter>
void CopyOut(const std::basic_string<Letter>& text, Letter* buffer, std::size_t size) {
  std::copy_n(text.c_str(), std::min(text.size() + 1, size), buffer);
}

}  // namespace

NORVALIB_API canBufferStartW(uint32_t handle, const wchar_t* file, uint32_t* first_net) {
  Call call = Entered(__func__, handle);
  if (!file) return call.Fail(Position{5});
  if (std::wstring_view(file).size() > kMaxPathLength) return call.Fail(Position{6});
  if (!first_net) return call.Fail(Position{10});
  return call.OnCommand([&](cIFC& ifc) { return ifc.BufferStart(ToUtf16(file), *first_net); });
}

NORVALIB_API canBufferStartA(uint32_t handle, const char* file, uint32_t* first_net) {
  const Call call = Entered(__func__, handle);
  if (!file) return call.Fail(Position{5});
  if (!first_net) return call.Fail(Position{10});
  return WithWideText(file, [&](auto* wide) { return canBufferStartW(handle, wide, first_net); });
}

NORVALIB_API canBufferStop(uint32_t handle) {
  return Entered(__func__, handle).BadHandleAt(Position{5}).OnCommand([](cIFC& ifc) {
    return ifc.BufferStop();
  });
}

NORVALIB_API canBufferSetCommentW(uint32_t handle, const wchar_t* comment) {
  Call call = Entered(__func__, handle);
  if (!comment) return call.Fail(Position{10});
  if (std::wstring_view(comment).size() > kMaxWideTextLength) return call.Fail(Position{11});
  return call.OnCommand([&](cIFC& ifc) { return ifc.BufferSetComment(ToUtf16(comment)); });
}

NORVALIB_API canBufferSetCommentA(uint32_t handle, const char* comment) {
  const Call call = Entered(__func__, 0);
  if (!comment) return call.Fail(Position{5});
  return WithWideText(comment, [&](auto* wide) { return canBufferSetCommentW(handle, wide); });
}

NORVALIB_API canBufferGetCommentW(uint32_t handle, wchar_t* buffer, int32_t size) {
  Call call = Entered(__func__, handle);
  if (size < 0 || (size > 0 && !buffer)) return call.Fail(Position{5});
  return call.OnCommand([&](cIFC& ifc) -> Result {
    std::u16string comment;
    if (const Result result = ifc.BufferGetComment(comment); result != CanOk) return result;
    const std::wstring wide = ToWide(comment);
    if (size == 0) return static_cast<Result>(wide.size());
    CopyOut(wide, buffer, static_cast<std::size_t>(size));
    return CanOk;
  });
}

NORVALIB_API canBufferGetCommentA(uint32_t handle, char* buffer, uint32_t size) {
  const Call call = Entered(__func__, 0);
  if (size == 0) return canBufferGetCommentW(handle, nullptr, 0);
  if (!buffer) return call.Fail(Position{5});
  return Guarded([&] {
    std::array<wchar_t, kMaxWideTextLength + 1> wide{};
    const Result result = canBufferGetCommentW(handle, wide.data(), kMaxWideTextLength);
    if (result == CanOk) CopyOut(ToNarrow(ToUtf16(wide.data())), buffer, size);
    return result;
  });
}

NORVALIB_API canBufferOpenW(uint32_t handle, uint32_t selector_net, const wchar_t* file,
                            uint32_t first_record, uint32_t* record_count, uint32_t* net_base) {
  Call call = Entered(__func__, handle);
  if (!file) return call.Fail(Position{5});
  if (std::wstring_view(file).size() > kMaxPathLength) return call.Fail(Position{6});
  if (!record_count) return call.Fail(Position{10});
  if (!net_base) return call.Fail(Position{11});
  return call.OnObject([&](cIFC& ifc) {
    CBinaryLog::Summary summary{};
    const Result result = ifc.BufferOpen(selector_net, ToUtf16(file), first_record, summary);
    *record_count = summary.record_count;
    *net_base = summary.net_base;
    return result;
  });
}

NORVALIB_API canBufferOpenA(uint32_t handle, uint32_t selector_net, const char* file,
                            uint32_t first_record, uint32_t* record_count, uint32_t* net_base) {
  const Call call = Entered(__func__, handle);
  if (!file) return call.Fail(Position{5});
  if (!record_count) return call.Fail(Position{10});
  if (!net_base) return call.Fail(Position{11});
  return WithWideText(file, [&](auto* wide) {
    return canBufferOpenW(handle, selector_net, wide, first_record, record_count, net_base);
  });
}

NORVALIB_API canBufferRead(uint32_t handle, CanMessage* buffer, uint32_t* count) {
  Call call = Entered(__func__, handle);
  if (!buffer) return call.Fail(Position{5});
  if (!count) return call.Fail(Position{10});
  return call.OnObject([&](cIFC& ifc) { return ifc.BufferRead({buffer, *count}, *count); });
}

NORVALIB_API canGetBufferStatus(uint32_t handle, uint32_t* percent, double* change) {
  Call call = Entered(__func__, handle);
  if (!percent) return call.Fail(Position{5});
  if (!change) return call.Fail(Position{10});
  return call.OnCommand([&](cIFC& ifc) { return ifc.GetBufferStatus(*percent, *change); });
}
