/*
 * Answers questions about the logged-on user through the session given to connect. connect must
 * run first, since every other method uses session_ and reports into the error buffer it stores.
 * The user-information object, the security object, the user id text, the user name and the group
 * collection are each fetched once and reused by later calls. hasRight checks a right for the user
 * id as a "User" principal, numUserGroups asks CEntUserGroups for the user's groups, and
 * userGroupIds copies that collection's ids into a new array.
 */
#include "centcurrentuser.h"

#include "centusergroups.h"
#include "esruntime.h"

#include <cstdlib>

using namespace ent;

ESStatus CEntCurrentUser::connect(const Ptr<IEntSession> &session, CStrBuf &error) {
    // Stored before the null check, so this failure and every later one is reported into the same
    // buffer.
    error_ = &error;
    if (!session)
        return setError(error, ES_COM_FAILED);
    session_ = session;
    return ES_SUCCESS;
}

ESStatus CEntCurrentUser::ensureUserInfo() {
    // Fetched once. A call that succeeds but leaves the pointer empty also counts as a failure.
    if (!userInfo_ && (FAILED(session_->get_UserInfo(userInfo_.put())) || !userInfo_))
        return setError(*error_, ES_COM_FAILED);
    return ES_SUCCESS;
}

ESStatus CEntCurrentUser::hasRight(int32_t right, int32_t &granted) {
    granted = 0;
    if (ESStatus status = ensureUserInfo(); status != ES_SUCCESS)
        return status;
    // The id is converted to decimal text once (42 becomes u"42") and kept as UTF-16 for the BSTR
    // below.
    if (userId_.empty()) {
        LONG id = 0;
        if (FAILED(userInfo_->get_UserID(&id)))
            return setError(*error_, ES_COM_FAILED);
        std::string text = decimal(id);
        userId_.assign(text.begin(), text.end());
    }
    if (!security_ && (FAILED(session_->get_Security(security_.put())) || !security_))
        return setError(*error_, ES_COM_FAILED);
    // A fresh BSTR is built for each check and freed right after CheckRight, whether it succeeds
    // or fails.
    BSTR id = SysAllocStringLen(userId_.data(), static_cast<UINT>(userId_.size()));
    CBstr kind("User");
    if (id == nullptr || !kind.valid()) {
        SysFreeString(id);
        return setError(*error_, ES_OUT_OF_MEMORY);
    }
    LONG result = 0;
    HRESULT hr = security_->CheckRight(right, id, kind, &result);
    SysFreeString(id);
    if (FAILED(hr))
        return setError(*error_, ES_COM_FAILED);
    // Any result other than 1 counts as not granted, so granted is only ever 0 or 1.
    granted = result == 1 ? 1 : 0;
    return ES_SUCCESS;
}

ESStatus CEntCurrentUser::setPassword(const char *first, const char *second) {
    if (ESStatus status = ensureUserInfo(); status != ES_SUCCESS)
        return status;
    CBstr a(first), b(second);
    if (FAILED(userInfo_->ChangePassword(a, b)))
        return setError(*error_, ES_COM_FAILED);
    return ES_SUCCESS;
}

ESStatus CEntCurrentUser::numUserGroups(int32_t &count) {
    count = 0;
    if (!groups_) {
        // The name is fetched only while empty. It is needed both for the lookup and for the error
        // text of later count failures.
        if (userName_.length() == 0) {
            if (ESStatus status = ensureUserInfo(); status != ES_SUCCESS)
                return status;
            CBstrOut name;
            if (FAILED(userInfo_->get_UserName(name.put())))
                return setError(*error_, ES_USER_FAILED);
            if (!userName_.assign(name.ansi().c_str()))
                return setError(*error_, ES_OUT_OF_MEMORY);
        }
        CEntUserGroups users;
        Ptr<IEntIdCollection> groups;
        if (ESStatus status = users.connect(session_, *error_); status != ES_SUCCESS)
            return status;
        if (ESStatus status = users.userGroups(userName_.getText(), groups); status != ES_SUCCESS)
            return status;
        groups_ = groups;
    }
    LONG n = 0;
    // A negative count is treated as a failed read.
    if (FAILED(groups_->get_Count(&n)) || n < 0)
        return setError(*error_, ES_USER_GROUPS_FAILED, {userName_.getText()});
    count = n;
    return ES_SUCCESS;
}

ESStatus CEntCurrentUser::userGroupIds(int32_t &count, int32_t **ids) {
    // A count below 1 returns at once, with no array allocated and *ids left untouched.
    if (ESStatus status = numUserGroups(count); status != ES_SUCCESS || count < 1)
        return status;
    auto *array = static_cast<int32_t *>(std::calloc(static_cast<size_t>(count), sizeof(int32_t)));
    if (array == nullptr)
        return setError(*error_, ES_OUT_OF_MEMORY);
    *ids = array;
    int32_t stored = 0;
    // Each id needs an exact S_OK from Next, so S_FALSE or an error ends the copy early.
    if (SUCCEEDED(groups_->Reset())) {
        while (stored < count) {
            LONG id = 0;
            if (groups_->Next(1, &id) != S_OK)
                break;
            array[stored++] = id;
        }
    }
    // Reading fewer ids than the count (say 3 of 5) is reported as a group failure, while *ids
    // still points at the zeroed array.
    if (stored != count)
        return setError(*error_, ES_USER_GROUPS_FAILED, {userName_.getText()});
    return ES_SUCCESS;
}
