// Users, groups, memberships and the logged-on user.
#include "esfixture.h"

#include <gtest/gtest.h>

namespace {

using namespace estest;

class EsUsers : public EsTest {};

// User and group names match regardless of case. A second user with the same name is refused but
// reports the existing id, while a second group with the same name succeeds and returns the
// existing group's id.
TEST_F(EsUsers, UsersAndGroupsAreMadeOnce) {
    startServer();
    ESHANDLE h = logon();
    int32_t user = -1, again = -1, group = -1, same = -1, found = -1;
    ASSERT_EQ(es().ESAddUser(h, "Clerk", "pw1", "", "", &user), ES_SUCCESS);
    EXPECT_GE(user, 100);
    EXPECT_EQ(es().ESAddUser(h, "CLERK", "other", "", "", &again), ES_ALREADY_EXISTS);
    EXPECT_EQ(again, user);
    EXPECT_EQ(errorText(h, 0), "CLERK already exists in Quorvel Enterprise server.");
    ASSERT_EQ(es().ESAddGroup(h, "Clerks", "the clerks", &group), ES_SUCCESS);
    ASSERT_EQ(es().ESAddGroup(h, "clerks", "", &same), ES_SUCCESS);
    EXPECT_EQ(same, group);
    // "clerk" finds the user created as "Clerk".
    EXPECT_EQ(es().ESFindUser(h, "clerk", &found), ES_SUCCESS);
    EXPECT_EQ(found, user);
    // A name that is not found is still a success, with the id set to -1.
    EXPECT_EQ(es().ESFindUser(h, "nobody", &found), ES_SUCCESS);
    EXPECT_EQ(found, -1);
    EXPECT_EQ(es().ESFindGroup(h, "CLERKS", &found), ES_SUCCESS);
    EXPECT_EQ(found, group);
    EXPECT_EQ(es().ESFindGroup(h, "nobody", &found), ES_SUCCESS);
    EXPECT_EQ(found, -1);
    // The new user logs on with its password; a user that is no administrator makes no user.
    ESHANDLE clerk = logon("clerk", "pw1");
    // The clerk's handle is valid, but creating a user fails for a non-administrator.
    EXPECT_EQ(es().ESAddUser(clerk, "Another", "pw", "", "", &found), ES_USER_CREATE_FAILED);
    EXPECT_EQ(errorText(clerk, 0), "Failed to create new user Another.");
}

// ESFindUserInGroup gives the user's id for a member and -1 for a non-member or an unknown user;
// an unknown group fails with ES_NOT_A_GROUP.
TEST_F(EsUsers, Memberships) {
    startServer();
    ESHANDLE h = logon();
    int32_t id = 0, viewer = -1;
    ASSERT_EQ(es().ESFindUser(h, "viewer", &viewer), ES_SUCCESS);
    EXPECT_EQ(es().ESFindUserInGroup(h, "viewer", "Viewers", &id), ES_SUCCESS);
    EXPECT_EQ(id, viewer);
    EXPECT_EQ(es().ESFindUserInGroup(h, "viewer", "Administrators", &id), ES_SUCCESS);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(es().ESFindUserInGroup(h, "nobody", "Viewers", &id), ES_SUCCESS);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(es().ESFindUserInGroup(h, "viewer", "Nobody", &id), ES_NOT_A_GROUP);
    EXPECT_EQ(errorText(h, 0), "Nobody is not a group in Quorvel Enterprise server.");

    // Both names in a membership are matched regardless of case.
    ASSERT_EQ(es().ESAddUserToGroup(h, "VIEWER", "Administrators"), ES_SUCCESS);
    EXPECT_EQ(es().ESFindUserInGroup(h, "viewer", "administrators", &id), ES_SUCCESS);
    EXPECT_EQ(id, viewer);
    // An unknown user fails with ES_NOT_A_USER and its own text, checked before the group.
    EXPECT_EQ(es().ESAddUserToGroup(h, "nobody", "Viewers"), ES_NOT_A_USER);
    EXPECT_EQ(errorText(h, 0), "nobody is not a user in Quorvel Enterprise server.");
    EXPECT_EQ(es().ESAddUserToGroup(h, "viewer", "Nobody"), ES_NOT_A_GROUP);
}

TEST_F(EsUsers, AMemberIsAddedWithoutACommitEvenWhileCommitsFail) {
    // The server starts with a failure option. The membership call still succeeds, but group
    // creation then fails and resets id to -1.
    startServer({"--fail", "objectstore.8:1"});
    ESHANDLE h = logon();
    EXPECT_EQ(es().ESAddUserToGroup(h, "viewer", "Viewers"), ES_SUCCESS);
    // The first commit fails now.
    int32_t id = 0;
    EXPECT_EQ(es().ESAddGroup(h, "Fresh", "", &id), ES_GROUP_CREATE_FAILED);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(errorText(h, 0), "Failed to create new user group Fresh.");
}

// These calls act on the user behind the handle, not on a named user.
TEST_F(EsUsers, TheLoggedOnUsersGroupsRightsAndPassword) {
    startServer();
    ESHANDLE viewer = logon("viewer", "view");
    int32_t count = -1, granted = -1;
    Text none;
    EXPECT_EQ(es().ESGetNumUserGroups(viewer, &count), ES_SUCCESS);
    EXPECT_EQ(count, 1);
    int32_t *ids = nullptr;
    // The array holds one id per group; here that is only the Viewers group's id.
    ASSERT_EQ(es().ESGetUserGroupIDs(viewer, &count, &ids), ES_SUCCESS);
    ASSERT_NE(ids, nullptr);
    int32_t viewers = -1;
    ASSERT_EQ(es().ESFindGroup(viewer, "Viewers", &viewers), ES_SUCCESS);
    EXPECT_EQ(ids[0], viewers);
    // ESFreeIDs nulls the caller's pointer.
    EXPECT_EQ(es().ESFreeIDs(&ids), ES_SUCCESS);
    EXPECT_EQ(ids, nullptr);
    // The right comes through the group.
    EXPECT_EQ(es().ESHasRight(viewer, 5, &granted), ES_SUCCESS);
    EXPECT_EQ(granted, 1);
    EXPECT_EQ(es().ESHasRight(viewer, 6, &granted), ES_SUCCESS);
    EXPECT_EQ(granted, 0);

    // A user without groups: count 0 and no array.
    ESHANDLE loner = logon("loner", "alone");
    // A user with no groups gets a count of 0 and a null array, so there is nothing to free.
    ids = reinterpret_cast<int32_t *>(0);
    EXPECT_EQ(es().ESGetUserGroupIDs(loner, &count, &ids), ES_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ids, nullptr);

    // The user's own password change; the administrator sets another's.
    EXPECT_EQ(es().ESSetPassword(loner, "wrong", "new"), ES_COM_FAILED);
    ASSERT_EQ(es().ESSetPassword(loner, "alone", "together"), ES_SUCCESS);
    ESHANDLE h = 0;
    // After the change the old password no longer logs on, and the new one does.
    EXPECT_EQ(es().ESInitServer("loner", "alone", server().c_str(), "guardNative", &h), ES_LOGON_FAILED);
    logon("loner", "together");
    ESHANDLE admin = logon();
    // The administrator sets another user's password, naming the user in any case; an unknown user
    // fails with ES_PASSWORD_FAILED.
    ASSERT_EQ(es().ESSetUserPassword(admin, "Viewer", "seen"), ES_SUCCESS);
    logon("viewer", "seen");
    EXPECT_EQ(es().ESSetUserPassword(admin, "nobody", "x"), ES_PASSWORD_FAILED);
    EXPECT_EQ(errorText(admin, 0), "Failed to set password for user nobody.");
}

} // namespace
