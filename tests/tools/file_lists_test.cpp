// The player's reading of the lists that name its files (--from, --from0 and
// ./tacemo play's own): each name exactly as the list holds it.

#include "file_lists.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tacemo::play {
namespace {

struct ListCase {
  const char* name;
  std::string bytes;
  bool nulSeparated;
  std::vector<std::wstring> names;
};

TEST(FileListsTest, EachNameAsTheListHoldsIt) {
  const ListCase cases[] = {
      {"LinesOfAnyEnd", "a.wav\nb c.wav\r\nd.wav", false, {L"a.wav", L"b c.wav", L"d.wav"}},
      {"BlankLinesSkipped", "\n  \t\r\na.wav\n\n", false, {L"a.wav"}},
      // A name's own spaces are its: trimmed, it would name another file.
      {"SpacesKept", " a.wav \n", false, {L" a.wav "}},
      {"ByteOrderMarkSkipped",
       "\xEF\xBB\xBF"
       "a.wav\n",
       false,
       {L"a.wav"}},
      {"Utf8", "t\xC3\xB6ne \xE2\x82\xAC.wav\n", false, {L"t\u00f6ne \u20ac.wav"}},
      {"Empty", "", false, {}},
      {"NulSeparatedKeepsNewlinesAndBlanks",
       std::string("new\nline.wav\0 \0\0last.wav", 24),
       true,
       {L"new\nline.wav", L" ", L"last.wav"}},
      {"NulSeparatedWithByteOrderMark",
       std::string("\xEF\xBB\xBF"
                   "a\r\0",
                   6),
       true,
       {L"a\r"}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.names, ListLines(c.bytes, c.nulSeparated));
  }
}

TEST(FileListsTest, ReadAllTakesTheWholeFileAndFailsWithoutOne) {
  wchar_t temp[MAX_PATH + 1];
  std::wstring path(temp, GetTempPathW(MAX_PATH + 1, temp));
  path += L"tacemo-list-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  std::string bytes(200000, 'x');
  bytes[0] = '\0';
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  std::string read;
  EXPECT_TRUE(ReadAll(path, &read));
  EXPECT_EQ(bytes, read);  // past one read's buffer, a NUL in it too
  DeleteFileW(path.c_str());
  std::string none;
  EXPECT_FALSE(ReadAll(path, &none));
}

}  // namespace
}  // namespace tacemo::play
