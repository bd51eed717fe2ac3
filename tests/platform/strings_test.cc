/*
 * Tests the string classes in their narrow and wide forms: access, formatting, conversion between
 * the two, searching and direct use of the buffer. The cases are independent, and each builds its
 * own strings.
 */
#include <gtest/gtest.h>
#include <oxqel/strings.h>

namespace {

TEST(CStringTest, ConstructionAndAccessors) {
    CStringA a("abc");
    EXPECT_EQ(a.GetLength(), 3);
    EXPECT_FALSE(a.IsEmpty());
    EXPECT_STREQ(a.GetString(), "abc");
    EXPECT_STREQ(static_cast<const char*>(a), "abc");
    EXPECT_TRUE(a == "abc");
    EXPECT_FALSE(a == "abd");

    CString w(L"x");
    EXPECT_TRUE(w == L"x");
    EXPECT_TRUE(CString().IsEmpty());
    // The cast gives the null a pointer type, which selects the constructor from text; the result
    // is an empty string.
    EXPECT_TRUE(CStringA(static_cast<const char*>(nullptr)).IsEmpty());
}

TEST(CStringTest, AppendAndFormat) {
    CStringW s(L"Net ");
    s += L"id";
    s += L'!';
    EXPECT_TRUE(s == L"Net id!");
    // Format replaces the earlier text, while AppendFormat below adds to it.
    s.Format(L"%d.%d-%ls", 1, 2, L"z");
    EXPECT_TRUE(s == L"1.2-z");

    CStringA a;
    a.Format("%s=%u", "k", 42u);
    EXPECT_TRUE(a == "k=42");
    a.AppendFormat("/%02x", 10);
    EXPECT_TRUE(a == "k=42/0a");
}

TEST(CStringTest, WideFormatLongerThanFirstBuffer) {
    CString s;
    // 1000 letters and two brackets make 1002. The wide printf functions report an error instead
    // of the length needed, so a buffer that is too small has to be enlarged and tried again.
    std::wstring big(1000, L'q');
    s.Format(L"<%ls>", big.c_str());
    EXPECT_EQ(s.GetLength(), 1002);
}

TEST(CStringTest, ConversionsRoundTripUtf8) {
    CStringA narrow("f\xC3\xBCr \xE2\x82\xAC");  // "für €" in UTF-8
    CStringW wide(narrow);
    // Eight bytes become five characters: two bytes make the second and three make the last.
    ASSERT_EQ(wide.GetLength(), 5);
    EXPECT_EQ(wide.GetAt(1), L'\u00FC');
    EXPECT_EQ(wide.GetAt(4), L'\u20AC');
    CStringA back(wide);
    EXPECT_TRUE(back == narrow.GetString());
}

TEST(CStringTest, UndecodableBytesAreCarriedOver) {
    // The literal is split because the b would otherwise be read as a further hex digit of the
    // escape.
    CStringW wide(
        CStringA("a\xFF"
                 "b"));
    ASSERT_EQ(wide.GetLength(), 3);
    EXPECT_EQ(wide.GetAt(1), static_cast<wchar_t>(0xFF));
}

TEST(CStringTest, CaseAndSubstrings) {
    CStringA s("Software\\Vandrel");
    EXPECT_EQ(s.CompareNoCase("SOFTWARE\\vandrel"), 0);
    EXPECT_LT(s.CompareNoCase("SOFTWARE\\vandrelx"), 0);
    EXPECT_EQ(s.Find('\\'), 8);
    EXPECT_TRUE(s.Left(8) == "Software");
    // The backslash is at 8, so the rest starts at 9.
    EXPECT_TRUE(s.Mid(9) == "Vandrel");
    EXPECT_TRUE(s.Right(3) == "rel");
    EXPECT_TRUE(s.Mid(100).IsEmpty());
    CStringA t("  pad  ");
    EXPECT_TRUE(t.Trim() == "pad");
    CStringA r("a-b-c");
    // Returns the number of replacements. Inserted text is not searched again, or the new dashes
    // would be replaced without end.
    EXPECT_EQ(r.Replace("-", "--"), 2);
    EXPECT_TRUE(r == "a--b--c");
}

TEST(CStringTest, BufferAccess) {
    CStringA s;
    char* p = s.GetBuffer(16);
    std::snprintf(p, 16, "%s", "hello");
    // Takes the new length from the terminating zero, here 5 of the 16 characters.
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 5);
    EXPECT_TRUE(s == "hello");
}

}  // namespace
