/*
 * Checks that standard cursors load as stable shared handles, that SetCursor returns the cursor it
 * replaces, and that loading fails for an unknown resource or a non-null module.
 */
#include "qkwin/cursor.h"
#include "qkwin/error.h"

#include <gtest/gtest.h>

namespace {

TEST(Cursor, SetCursorReturnsThePreviousOne) {
    HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    ASSERT_NE(wait, nullptr);
    ASSERT_NE(arrow, nullptr);
    EXPECT_NE(wait, arrow);
    EXPECT_EQ(LoadCursorA(nullptr, IDC_WAIT), wait);

    HCURSOR before = SetCursor(wait);
    EXPECT_EQ(GetCursor(), wait);
    EXPECT_EQ(SetCursor(before), wait);
    EXPECT_EQ(GetCursor(), before);

    SetLastError(0);
    EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
    // This is the last error code the layer reports for an unknown cursor resource.
    EXPECT_EQ(GetLastError(), 1814u);
    EXPECT_EQ(LoadCursorA(reinterpret_cast<HINSTANCE>(1), IDC_WAIT), nullptr);
}

} // namespace
