/*
 * Tests the array and map containers through their public calls: the index Add hands back, range
 * checks that throw std::out_of_range, how SetSize fills and trims, when elements are released
 * with the array, and how the map finds, replaces and orders its keys. Each test builds its own
 * containers, so no state passes between tests.
 */
#include "piarray.h"
#include "pimap.h"
#include "sstring.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(PIArray, AddAccessRemove) {
    PIArray<SAnsiString> a;
    int expected = 0;
    for (const char *s : {"a", "b", "c", "d", "e"})
        EXPECT_EQ(a.Add(s), expected++);
    EXPECT_STREQ(a.GetAt(2).c_str(), "c");
    a.SetAt(2, "C");
    EXPECT_STREQ(a[2].c_str(), "C");
    // Removing two elements from index 1 drops "b" and "C", leaving a, d, e, so index 1 then holds
    // "d".
    a.RemoveAt(1, 2);
    ASSERT_EQ(a.GetSize(), 3);
    EXPECT_STREQ(a[1].c_str(), "d");
    a.RemoveAt(2, 10); // as many as there are
    EXPECT_EQ(a.GetSize(), 2);
    // An index past the end removes nothing and does not throw, unlike GetAt and operator[].
    a.RemoveAt(5);
    EXPECT_EQ(a.GetSize(), 2);
    EXPECT_THROW(a.GetAt(2), std::out_of_range);
    EXPECT_THROW(a[-1], std::out_of_range);
    a.RemoveAll();
    EXPECT_TRUE(a.IsEmpty());
}

TEST(PIArray, SetSizeAndElementLifetime) {
    SAnsiString text("held");
    {
        PIArray<SAnsiString> a;
        a.Add(text);
        a.SetSize(4);
        EXPECT_EQ(a.GetSize(), 4);
        EXPECT_TRUE(a[3].isEmpty());
        a.SetSize(100, -1);
        EXPECT_EQ(a.GetSize(), 100);
        // The element stored by Add shares text's buffer, so text stops being its only holder.
        EXPECT_FALSE(text.isUnique());
        a.SetSize(1);
        EXPECT_TRUE(a[0].sharesBufferWith(text));
        // The copied array holds the element too, which is why text stays shared after a is
        // emptied.
        PIArray<SAnsiString> copy = a;
        a.SetSize(0);
        EXPECT_EQ(a.GetSize(), 0);
        EXPECT_FALSE(text.isUnique()); // the copy still holds it
    }
    EXPECT_TRUE(text.isUnique()); // destroyed with the arrays

    PIArray<int *> pointers;
    pointers.SetSize(3);
    // Growing an array of pointers fills the new slots with null.
    EXPECT_EQ(pointers[2], nullptr);
}

TEST(PIMap, AddLookupRemove) {
    PIMap<SAnsiString, int> m;
    EXPECT_TRUE(m.Add("b", 2));
    EXPECT_FALSE(m.Add("b", 20)); // present: unchanged
    m.SetAt("a", 1);
    m.SetAt("A", 10); // keys equal only when their bytes are
    m.SetAt("a", 100);
    int v = 0;
    EXPECT_TRUE(m.Lookup("b", v));
    EXPECT_EQ(v, 2);
    EXPECT_TRUE(m.Lookup("a", v));
    EXPECT_EQ(v, 100);
    EXPECT_FALSE(m.Lookup("c", v));
    ASSERT_NE(m.Find("A"), nullptr);
    *m.Find("A") = 11;
    EXPECT_EQ(*m.Find("A"), 11);
    EXPECT_EQ(m.GetCount(), 3);
    EXPECT_TRUE(m.RemoveKey("A"));
    EXPECT_FALSE(m.RemoveKey("A"));
    m.RemoveAll();
    EXPECT_TRUE(m.IsEmpty());
}

TEST(PIMap, OrdersByCollation) {
    // In 1252, 0x80 is U+20AC and 0xE9 is U+00E9: collation puts 0xE9 first.
    PIMap<SAnsiString, int> m;
    m.SetAt("\x80", 1);
    m.SetAt("\xE9", 2);
    m.SetAt("z", 3);
    std::vector<int> order;
    for (const auto &entry : m)
        order.push_back(entry.second);
    // Iteration runs in key order: "z" comes before both high bytes, then the two in collation
    // order, giving 3, 2, 1.
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));

    PIMap<long, const char *> byNumber;
    byNumber.SetAt(7, "seven");
    const char *text = nullptr;
    EXPECT_TRUE(byNumber.Lookup(7, text));
    EXPECT_STREQ(text, "seven");
}

} // namespace
