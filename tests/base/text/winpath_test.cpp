#include "base/text/winpath.h"

#include <gtest/gtest.h>

#include <vector>

namespace ombrel::base::winpath {
namespace {

struct Case {
  const char* in;
  const char* want;
};

TEST(WinpathTest, Clean) {
  const Case cases[] = {
      // Already clean.
      {"abc", "abc"},
      {R"(abc\def)", R"(abc\def)"},
      {".", "."},
      {"..", ".."},
      {R"(..\..\abc)", R"(..\..\abc)"},
      {R"(\abc)", R"(\abc)"},
      {"", "."},
      // Trailing, doubled and forward separators.
      {"abc/", "abc"},
      {"a/b/c/", R"(a\b\c)"},
      {"./", "."},
      {"../../", R"(..\..)"},
      {"abc//def//ghi", R"(abc\def\ghi)"},
      {"/", R"(\)"},
      {R"(\)", R"(\)"},
      // "." and "..".
      {"abc/./def", R"(abc\def)"},
      {"/./abc/def", R"(\abc\def)"},
      {"abc/.", "abc"},
      {"abc/def/../ghi/../jkl", R"(abc\jkl)"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", R"(\)"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", R"(\)"},
      {"abc/def/../../../ghi/jkl/../../../mno", R"(..\..\mno)"},
      {"/../abc", R"(\abc)"},
      {"a/../b:/../../c", R"(..\c)"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", R"(..\..\def)"},
      // Drive letters.
      {"c:", "c:."},
      {R"(c:\)", R"(c:\)"},
      {R"(c:\abc)", R"(c:\abc)"},
      {R"(c:abc\..\..\.\.\..\def)", R"(c:..\..\def)"},
      {R"(c:\abc\def\..\..)", R"(c:\)"},
      {R"(c:\..\abc)", R"(c:\abc)"},
      {R"(c:..\abc)", R"(c:..\abc)"},
      {R"(c:\b:\..\..\..\d:)", R"(c:\d:)"},
      {"C:/Program Files//Game/", R"(C:\Program Files\Game)"},
      // UNC shares and device paths keep their volume.
      {R"(\\i\..\c$)", R"(\\i\..\c$)"},
      {R"(\\i\..\i\c$)", R"(\\i\..\i\c$)"},
      {R"(\\host\share\foo\..\bar)", R"(\\host\share\bar)"},
      {"//host/share/foo/../baz", R"(\\host\share\baz)"},
      {R"(\\host\share\foo\..\..\..\..\bar)", R"(\\host\share\bar)"},
      {R"(\\.\C:\a\..\..\..\..\bar)", R"(\\.\C:\bar)"},
      {R"(\\.\C:\\\\a)", R"(\\.\C:\a)"},
      {R"(\\a\b\..\c)", R"(\\a\b\c)"},
      {R"(\\a\b)", R"(\\a\b)"},
      {"//abc", R"(\\abc)"},
      {"///abc", R"(\\\abc)"},
      {"//abc//", R"(\\abc\\)"},
      {R"(\\?\C:\)", R"(\\?\C:\)"},
      {R"(\\?\C:\a)", R"(\\?\C:\a)"},
      // A colon element never moves to the front, and no device prefix is made.
      {R"(.\c:)", R"(.\c:)"},
      {R"(.\c:\foo)", R"(.\c:\foo)"},
      {R"(.\c:foo)", R"(.\c:foo)"},
      {"a/../c:", R"(.\c:)"},
      {R"(a\..\c:)", R"(.\c:)"},
      {"a/../c:/a", R"(.\c:\a)"},
      {"a/../../c:", R"(..\c:)"},
      {"foo:bar", "foo:bar"},
      {R"(/a/../??/a)", R"(\.\??\a)"},
      // A separator before a colon is a root, not a drive letter: cleaning is stable.
      {"/:", R"(\:)"},
      {R"(/.\:)", R"(\:)"},
      // A bare device volume is clean as it stands, as a bare UNC volume is.
      {R"(\??\C:)", R"(\??\C:)"},
      {R"(\\?\C:)", R"(\\?\C:)"},
      // Non-ASCII names pass through untouched.
      {"C:/Jeux/Été/../Élite", R"(C:\Jeux\Élite)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(WinpathTest, Join) {
  const struct {
    std::vector<std::string_view> elems;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"", ""}, ""},
      {{"a"}, "a"},
      {{"a", "b"}, R"(a\b)"},
      {{"a", ""}, "a"},
      {{"", "b"}, "b"},
      {{"/", "a"}, R"(\a)"},
      {{"/", ""}, R"(\)"},
      {{"a", "/b"}, R"(a\b)"},
      {{"a/", "b"}, R"(a\b)"},
      {{"directory", "file"}, R"(directory\file)"},
      {{R"(C:\Windows\)", "System32"}, R"(C:\Windows\System32)"},
      {{R"(C:\Windows\)", ""}, R"(C:\Windows)"},
      {{R"(C:\)", "Windows"}, R"(C:\Windows)"},
      {{"C:", "a"}, "C:a"},
      {{"C:", R"(a\b)"}, R"(C:a\b)"},
      {{"C:", "a", "b"}, R"(C:a\b)"},
      {{"C:", "", "b"}, "C:b"},
      {{"C:", "", "", "b"}, "C:b"},
      {{"C:", ""}, "C:."},
      {{"C:", "", ""}, "C:."},
      {{"C:", R"(\a)"}, R"(C:\a)"},
      {{"C:", "", R"(\a)"}, R"(C:\a)"},
      {{"C:.", "a"}, "C:a"},
      {{"C:a", "b"}, R"(C:a\b)"},
      {{"C:a", "b", "d"}, R"(C:a\b\d)"},
      {{R"(\\host\share)", "foo"}, R"(\\host\share\foo)"},
      {{"//host/share", "foo/bar"}, R"(\\host\share\foo\bar)"},
      {{R"(\)"}, R"(\)"},
      {{R"(\)", "a", "b"}, R"(\a\b)"},
      {{R"(\\)", "a", "b"}, R"(\\a\b)"},
      {{R"(\)", R"(\\a\b)", "c"}, R"(\a\b\c)"},
      {{R"(\\a)", "b", "c"}, R"(\\a\b\c)"},
      {{R"(\\a\)", "b", "c"}, R"(\\a\b\c)"},
      {{"//", "a"}, R"(\\a)"},
      {{R"(a:\b\c)", R"(x\..\y:\..\..\z)"}, R"(a:\b\z)"},
      {{R"(\)", R"(??\a)"}, R"(\.\??\a)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Join(c.elems), c.want) << testing::PrintToString(c.elems);
  }
}

TEST(WinpathTest, BaseDirExt) {
  const Case bases[] = {
      {"", "."},
      {".", "."},
      {"/.", "."},
      {"/", R"(\)"},
      {"////", R"(\)"},
      {"x/", "x"},
      {"abc", "abc"},
      {"abc/def", "def"},
      {"a/b/.x", ".x"},
      {"a/b/c.", "c."},
      {"a/b/c.x", "c.x"},
      {R"(c:\)", R"(\)"},
      {"c:.", "."},
      {R"(c:\a\b)", "b"},
      {R"(c:a\b)", "b"},
      {R"(c:a\b\c)", "c"},
      {R"(\\host\share\)", R"(\)"},
      {R"(\\host\share\a)", "a"},
      {R"(\\host\share\a\b)", "b"},
  };
  for (const Case& c : bases) EXPECT_EQ(Base(c.in), c.want) << c.in;

  const Case dirs[] = {
      {"", "."},
      {".", "."},
      {"/.", R"(\)"},
      {"/", R"(\)"},
      {"/foo", R"(\)"},
      {"x/", "x"},
      {"abc", "."},
      {"abc/def", "abc"},
      {"a/b/.x", R"(a\b)"},
      {"a/b/c.", R"(a\b)"},
      {"a/b/c.x", R"(a\b)"},
      {R"(c:\)", R"(c:\)"},
      {"c:.", "c:."},
      {R"(c:\a\b)", R"(c:\a)"},
      {R"(c:a\b)", "c:a"},
      {R"(c:a\b\c)", R"(c:a\b)"},
      {R"(\\host\share)", R"(\\host\share)"},
      {R"(\\host\share\)", R"(\\host\share\)"},
      {R"(\\host\share\a)", R"(\\host\share\)"},
      {R"(\\host\share\a\b)", R"(\\host\share\a)"},
      {R"(\\\\)", R"(\\\\)"},
  };
  for (const Case& c : dirs) EXPECT_EQ(Dir(c.in), c.want) << c.in;

  const Case exts[] = {
      {"path.go", ".go"},
      {"path.pb.go", ".go"},
      {"a.dir/b", ""},
      {"a.dir/b.go", ".go"},
      {R"(a.dir\b)", ""},
      {"a.dir/", ""},
      {R"(C:\Games\Elite.exe)", ".exe"},
      {"noext", ""},
  };
  for (const Case& c : exts) EXPECT_EQ(Ext(c.in), c.want) << c.in;
}

TEST(WinpathTest, VolumeName) {
  const Case cases[] = {
      {"c:/foo/bar", "c:"},
      {"c:", "c:"},
      {R"(c:\)", "c:"},
      {"2:", "2:"},
      {"", ""},
      {R"(\\\host)", R"(\\\host)"},
      {R"(\\\host\)", R"(\\\host)"},
      {R"(\\\host\share)", R"(\\\host)"},
      {R"(\\host)", R"(\\host)"},
      {"//host", R"(\\host)"},
      {R"(\\host\)", R"(\\host\)"},
      {R"(\\host\share)", R"(\\host\share)"},
      {"//host/share/", R"(\\host\share)"},
      {R"(\\host\share\foo)", R"(\\host\share)"},
      {"//host/share//foo///bar////baz", R"(\\host\share)"},
      {"//.", R"(\\.)"},
      {"//./", R"(\\.\)"},
      {"//./NUL", R"(\\.\NUL)"},
      {"//?/", R"(\\?\)"},
      {"/??", R"(\??)"},
      {R"(/??/NUL)", R"(\??\NUL)"},
      {"//./a/b", R"(\\.\a)"},
      {"//./C:/", R"(\\.\C:)"},
      {"//./C:/a/b/c", R"(\\.\C:)"},
      {"//./UNC/host/share/a/b/c", R"(\\.\UNC\host\share)"},
      {"//./unc/host", R"(\\.\unc\host)"},
      {"//./UNC/host\\", R"(\\.\UNC\host\)"},
      {"//./UNC", R"(\\.\UNC)"},
      {R"(\\?\x)", R"(\\?\x)"},
      {R"(\??\x)", R"(\??\x)"},
      {R"(\Windows)", ""},
      {"relative", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(VolumeName(c.in), c.want) << c.in;
}

TEST(WinpathTest, IsAbs) {
  const struct {
    const char* path;
    bool abs;
  } cases[] = {
      {R"(C:\)", true},
      {R"(c:\a\b)", true},
      {"c:/a/b", true},
      {R"(\\host\share)", true},
      {R"(\\host\share\foo)", true},
      {"//host/share/foo/bar", true},
      {R"(\\?\a\b\c)", true},
      {R"(\??\a\b\c)", true},
      {"", false},
      {R"(c\)", false},
      {"c::", false},
      {"c:", false},
      {"/", false},
      {R"(\)", false},
      {R"(\Windows)", false},
      {R"(c:a\b)", false},
      {"a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAbs(c.path), c.abs) << c.path;
}

TEST(WinpathTest, SlashConversion) {
  EXPECT_EQ(ToSlash(R"(C:\a\b/c)"), "C:/a/b/c");
  EXPECT_EQ(FromSlash("//host/share/a"), R"(\\host\share\a)");
}

TEST(WinpathTest, CaseInsensitiveKeys) {
  EXPECT_TRUE(EqualFold(R"(C:\Program Files\Game\game.EXE)", "c:/program files/GAME/Game.exe"));
  EXPECT_TRUE(EqualFold(R"(C:\Games\.\X\..\Y\)", R"(c:\games\y)"));
  EXPECT_FALSE(EqualFold(R"(C:\Games\X)", R"(C:\Games\Y)"));
  EXPECT_FALSE(EqualFold(R"(C:\Games)", R"(D:\Games)"));
  // Beyond ASCII: simple upper-case mapping of each code point.
  EXPECT_TRUE(EqualFold(R"(C:\Jeux\Élite Ωmega)", R"(c:\JEUX\élite ωMEGA)"));
  EXPECT_TRUE(EqualFold(R"(C:\Спільне)", R"(c:\СПІЛЬНЕ)"));
  EXPECT_EQ(Key(R"(c:/Users/Ärger/)"), R"(C:\USERS\ÄRGER)");
  // Full case mappings are not applied: "ß" is not "SS" on Windows either.
  EXPECT_FALSE(EqualFold("straße", "STRASSE"));
  // Invalid UTF-8 is kept byte for byte rather than dropped.
  EXPECT_EQ(FoldCase("a\xff"
                     "b\xc3"),
            "A\xff"
            "B\xc3");
}

TEST(WinpathTest, HasPrefixFoldRespectsElements) {
  const struct {
    const char* path;
    const char* folder;
    bool in;
  } cases[] = {
      {R"(C:\Games\X)", R"(C:\Games)", true},
      {R"(c:\games\x\y.exe)", R"(C:\GAMES\)", true},
      {R"(C:\Games)", R"(c:\games)", true},
      {"C:/Games/X", R"(C:\Games)", true},
      {R"(C:\Games\X)", R"(C:\)", true},
      {R"(\\server\share\Games\X)", "//SERVER/share", true},
      {R"(C:\GamesX)", R"(C:\Games)", false},
      {R"(C:\Game)", R"(C:\Games)", false},
      {R"(D:\Games\X)", R"(C:\Games)", false},
      {R"(C:\Games\..\Other)", R"(C:\Games)", false},
      {R"(\\server\share2\a)", R"(\\server\share)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasPrefixFold(c.path, c.folder), c.in) << c.path << " in " << c.folder;
  }
}

}  // namespace
}  // namespace ombrel::base::winpath
