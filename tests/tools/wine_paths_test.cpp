// The player's mapping of a Unix path to the Windows name Wine opens it by,
// on files made here: the folder, the root, names beyond ASCII, and the names
// it must refuse rather than guess.

#include "wine_paths.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace tacemo::play {
namespace {

// Wine's Unix path of a Windows one, as ./tacemo play would name it.
std::optional<std::wstring> UnixPathOf(const std::wstring& path) {
  using Convert = char*(CDECL*)(const WCHAR*);
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return std::nullopt;
  char* unix = convert(path.c_str());
  if (unix == nullptr) return std::nullopt;
  const int length = MultiByteToWideChar(CP_UTF8, 0, unix, -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, unix, -1, wide.data(), length);
  wide.resize(static_cast<size_t>(length) - 1);
  HeapFree(GetProcessHeap(), 0, unix);
  return wide;
}

// A file in the temporary folder, removed with the test.
class TempFile {
 public:
  explicit TempFile(const std::wstring& name) {
    wchar_t temp[MAX_PATH + 1];
    path.assign(temp, GetTempPathW(MAX_PATH + 1, temp));
    path += name;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  ~TempFile() { DeleteFileW(path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  std::wstring path;
};

// The same file, whatever the names: the mapping must open what was named.
bool SameFile(const std::wstring& a, const std::wstring& b) {
  BY_HANDLE_FILE_INFORMATION infoA = {}, infoB = {};
  for (auto [path, info] : {std::make_pair(&a, &infoA), std::make_pair(&b, &infoB)}) {
    const HANDLE file = CreateFileW(path->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const BOOL got = GetFileInformationByHandle(file, info);
    CloseHandle(file);
    if (!got) return false;
  }
  return infoA.nFileIndexLow == infoB.nFileIndexLow &&
         infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
         infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber;
}

class WinePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WineDosName("/")) GTEST_SKIP() << "not under Wine";
  }
};

TEST_F(WinePathsTest, AFileMapsBackToItself) {
  for (const wchar_t* name :
       {L"tacemo-paths plain.wav", L"tacemo-paths t\u00f6ne \u20ac \u65e5.wav",
        L"tacemo-paths take 10.42.07.wav"}) {
    SCOPED_TRACE(::testing::Message() << "name of " << std::wcslen(name) << " characters");
    const TempFile file(name);
    const std::optional<std::wstring> unix = UnixPathOf(file.path);
    ASSERT_TRUE(unix);
    ASSERT_EQ(L'/', unix->front());
    const std::optional<std::wstring> dos = DosNameOfUnixPath(*unix);
    ASSERT_TRUE(dos);
    EXPECT_EQ(std::wstring::npos, dos->find(L"\\\\")) << "a doubled separator";
    EXPECT_TRUE(SameFile(file.path, *dos));
  }
}

// A name at the root: its folder is "/", whose Windows name ends in a
// separator already.
TEST_F(WinePathsTest, AFolderAtTheRootKeepsOneSeparator) {
  const std::optional<std::wstring> root = WineDosName("/");
  ASSERT_TRUE(root);
  ASSERT_EQ(L'\\', root->back());
  const std::optional<std::wstring> dos = DosNameOfUnixPath(L"/tmp");
  ASSERT_TRUE(dos);
  EXPECT_EQ(*root + L"tmp", *dos);
}

// Forbidden characters are opened by the short name of the file that holds
// them; where there is no such file there is no name, and none is made up.
TEST_F(WinePathsTest, AForbiddenNameWithoutItsFileHasNone) {
  const TempFile file(L"tacemo-paths known.wav");
  const std::optional<std::wstring> unix = UnixPathOf(file.path);
  ASSERT_TRUE(unix);
  const std::wstring folder = unix->substr(0, unix->rfind(L'/') + 1);
  for (const wchar_t* leaf : {L"no such *.wav", L"why?.wav", L"say \"hi\".wav", L"a|b.wav"}) {
    SCOPED_TRACE(::testing::Message() << "leaf " << static_cast<int>(leaf[0]));
    EXPECT_FALSE(DosNameOfUnixPath(folder + leaf));
  }
  // A plain name needs no file: the platform says what is missing later.
  EXPECT_TRUE(DosNameOfUnixPath(folder + L"not there.wav"));
}

}  // namespace
}  // namespace tacemo::play
