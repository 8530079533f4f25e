/*
 * These tests check how AutoCloseHandle owns a handle. A move passes the handle on and leaves the
 * source empty, and a move assignment closes the handle it replaces. Owners keep their handles
 * while a vector grows and close them when the vector is cleared. Release hands the handle out
 * without closing it. IsOpen checks whether a handle is still open without touching the object
 * behind it.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <utility>
#include <vector>

#include "Owners.h"

namespace {

// GetHandleInformation fails on a handle that has been closed, so its result tells whether the
// owner closed the handle.
bool IsOpen(HANDLE h) {
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != FALSE;
}

// A manual-reset, unsignaled, unnamed event is simply a cheap kernel handle for the owners to
// hold.
HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

}  // namespace

TEST(Owners, MovingHandsTheHandleOnAndLeavesTheSourceEmpty) {
    AutoCloseHandle first(NewEvent());
    const HANDLE h = first.Get();
    ASSERT_TRUE(IsOpen(h));

    AutoCloseHandle second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.Get(), h);

    AutoCloseHandle third(NewEvent());
    const HANDLE replaced = third.Get();
    third = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_EQ(third.Get(), h);
    EXPECT_FALSE(IsOpen(replaced)) << "the handle a move assignment replaces is closed";
    EXPECT_TRUE(IsOpen(h));

    // Owners kept in a container survive its growth.
    std::vector<AutoCloseHandle> owners;
    owners.push_back(std::move(third));
    // Sixteen more elements force the vector to reallocate, which moves the first owner. If a move
    // closed the handle, the checks below would fail.
    for (int i = 0; i < 16; ++i) owners.emplace_back(NewEvent());
    EXPECT_EQ(owners.front().Get(), h);
    EXPECT_TRUE(IsOpen(h));
    owners.clear();
    EXPECT_FALSE(IsOpen(h));
}

TEST(Owners, ReleaseGivesUpTheHandleWithoutClosingIt) {
    HANDLE h = nullptr;
    {
        AutoCloseHandle owner(NewEvent());
        h = owner.Release();
        EXPECT_FALSE(owner);
    }
    ASSERT_TRUE(IsOpen(h));
    // The released handle gets a new owner so that Reset closes it, and the test does not leak it.
    AutoCloseHandle again(h);
    again.Reset();
    EXPECT_FALSE(IsOpen(h));
}
