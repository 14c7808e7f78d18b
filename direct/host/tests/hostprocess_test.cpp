// The host process with the fixture connectors: the command line, the
// reference file, every operation through the generated stub, the ways it
// ends, and the ERP thread.
#include "hostfixture.h"

#include <algorithm>
#include <set>

namespace {

using HostProcess = HostFixture;

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST_F(HostProcess, ABadParentIdEndsAtOnce) {
    // The cases are no arguments, the flag without a number, an empty quoted number, a number with
    // trailing letters, and an unknown flag. Each must end with 255 and leave no reference file.
    for (const char *args : {"", "-parentid", "-parentid \"\"", "-parentid 12x", "-other 5"}) {
        int host = start(args);
        ASSERT_GE(host, 0);
        EXPECT_EQ(exitCode(host), 255) << args;
        EXPECT_FALSE(std::filesystem::exists(iorPath(host))) << args;
    }
    // Full logging is on from SetUp, so an empty log folder shows that these early exits log
    // nothing.
    EXPECT_TRUE(logFiles().empty()) << "nothing logged";
}

TEST_F(HostProcess, ServesEveryOperationAndEndsOnTerminate) {
    // An upper-case flag is accepted as well.
    int host = startForUs("-PARENTID");
    std::string reference = waitForReference(host);
    // rfind from position 0 returning 0 means the text starts with "IOR:".
    ASSERT_EQ(reference.rfind("IOR:", 0), 0u) << reference;
    CORBA::Object_var object = orb_.getOrb()->string_to_object(reference.c_str());
    CORBA::String_var again = orb_.getOrb()->object_to_string(object);
    EXPECT_EQ(reference, again.in()) << "the file holds the reference text alone";
    // Only the owner's read and write bits may be set on the reference file.
    EXPECT_EQ(std::filesystem::status(iorPath(host)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    KelmInterface_var k = KelmInterface::_narrow(object);
    ASSERT_FALSE(CORBA::is_nil(k));

    // Nothing bound before the logon.
    CORBA::WString_var w;
    // Before a logon, no connector is bound. Operations answer DS_LIBRARY with an empty text, and
    // getError reports that status.
    EXPECT_EQ(k->getVersionCode(w.out()), DS_LIBRARY);
    EXPECT_EQ(text(w.in()), "");
    KelmError_var error;
    EXPECT_EQ(k->getError(error.out()), DS_OK);
    EXPECT_EQ(error->status, DS_LIBRARY);

    KelmUserInfo user = emptyUser();
    ASSERT_EQ(k->loginKDB(logon(u"5BA2"), user), DS_OK);
    EXPECT_EQ(text(user.packComb), "pc01");
    EXPECT_EQ(text(user.userName), "tester");
    EXPECT_EQ(user.userType, 'A');
    EXPECT_EQ(user.userLang, '2');
    EXPECT_EQ(text(user.userLocale), "ISO-8859-1");
    EXPECT_EQ(text(user.userZone), "");
    KelmUserInfo second = emptyUser();
    // A second logon is refused even with another version spelling, because one connector binds
    // per process.
    EXPECT_EQ(k->loginKDB(logon(u"5ba2"), second), DS_LIBRARY_BOUND) << "one logon per process";

    EXPECT_EQ(k->getVersionCode(w.out()), DS_OK);
    // The version reads back as "5ba2" although the logon sent "5BA2". The connector record at the
    // end shows the same lower-case form.
    EXPECT_EQ(text(w.in()), "5ba2");
    EXPECT_EQ(k->getProductName(w.out()), DS_OK);
    EXPECT_EQ(text(w.in()), "KelM fixture");
    EXPECT_EQ(k->getPortingSet(w.out()), DS_OK);
    EXPECT_EQ(text(w.in()), "fx.7");
    CORBA::ULong version = 0;
    EXPECT_EQ(k->getKelmVersion(version), DS_OK);
    EXPECT_EQ(version, 5u);

    KelmTransId id = 0;
    ASSERT_EQ(k->beginQuery(id, query(u"s", u"f", u"", u"g", u"o"), 100), DS_OK);
    // The id is the fixture connector's query id. The concurrency test uses it without a
    // beginQuery.
    EXPECT_EQ(id, 7u);
    KelmValue value;
    // An unknown field fails before any fetch. Its status and the name "bad" stay recorded and are
    // read back after the rows end.
    EXPECT_EQ(k->getFieldValue(id, wide(u"bad"), 0, 0, value), DS_FIELD);
    EXPECT_EQ(k->fetchQuery(id), DS_OK);
    // The buffer starts at length 3. After the call it has the field's 12 bytes, so the host
    // resizes the sequence to the value's size.
    value.kmValue.length(3);
    EXPECT_EQ(k->getFieldValue(id, wide(u"twelve"), 2, 1, value), DS_OK);
    EXPECT_EQ(value.kmSize, 12u);
    EXPECT_EQ(value.kmType, KN_VALUE_STRING);
    ASSERT_EQ(value.kmValue.length(), 12u);
    EXPECT_EQ(value.kmValue[0], 0);
    EXPECT_EQ(value.kmValue[11], 0xFB);
    // A field with no data leaves size 0 and an emptied buffer, not the previous 12 bytes.
    EXPECT_EQ(k->getFieldValue(id, wide(u"empty"), 0, 0, value), DS_OK);
    EXPECT_EQ(value.kmSize, 0u);
    EXPECT_EQ(value.kmValue.length(), 0u);
    EXPECT_EQ(k->fetchQuery(id), DS_OK);
    // Two fetches give the two rows; the third reports the end.
    EXPECT_EQ(k->fetchQuery(id), DS_END_OF_FILE);
    EXPECT_EQ(k->getError(error.out()), DS_OK);
    EXPECT_EQ(error->status, DS_FIELD) << "the end of the rows is not recorded";
    EXPECT_EQ(text(error->arg1), "bad");
    k->endQuery(id);
    // An id that was never issued still completes, and the host keeps serving.
    k->endQuery(99); // unknown: completes

    EXPECT_EQ(k->getMemoText(100, 5, 1, value), DS_OK);
    // The memo text is built from the three arguments.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(value.kmValue.get_buffer()), value.kmValue.length()),
              "memo 100/5/1");
    // A negative company number is refused with DS_COMPANY.
    EXPECT_EQ(k->getMemoText(-1, 5, 1, value), DS_COMPANY);

    KelmTableLinkList_var links;
    ASSERT_EQ(k->getTableLinks(wide(u"a"), wide(u"b"), links.out()), DS_OK);
    ASSERT_EQ(links->length(), 2u);
    // The second link of the pair a/b joins p to q.
    EXPECT_EQ(text(links[1].fromField) + "=" + text(links[1].toField), "p=q");
    ASSERT_EQ(k->getTableLinks(wide(u"c"), wide(u"d"), links.out()), DS_OK);
    // Tables without links give an empty list, not a failure.
    EXPECT_EQ(links->length(), 0u);

    CORBA::Long utc = 0;
    EXPECT_EQ(k->dateTimeLocalToUTC(2024, 5, 6, 1, 2, 3, utc), DS_OK);
    // The expected value is the fixture connector's answer for these arguments.
    EXPECT_EQ(utc, 20240506 + 6);
    EXPECT_EQ(k->logoutKDB(), DS_OK);

    // An operation the interface does not have is the ORB's to answer.
    CORBA::Request_var request = k->_request("getSomething");
    // Dynamic invocation reaches the host with an operation name the interface lacks, and the ORB
    // must raise BAD_OPERATION.
    request->set_return_type(CORBA::_tc_ulong);
    request->invoke();
    CORBA::Exception *failure = request->env()->exception();
    ASSERT_NE(failure, nullptr);
    EXPECT_NE(CORBA::BAD_OPERATION::_downcast(failure), nullptr) << failure->_name();

    // terminate ends the host normally with code 0. No monitor stop is logged, unlike when the
    // parent process goes away.
    k->terminate();
    EXPECT_EQ(exitCode(host), 0);
    std::string text = log();
    EXPECT_EQ(text.rfind("[Quorvel KelM Native Driver Worker Error Log]\r\n", 0), 0u) << text;
    EXPECT_FALSE(contains(text, "Monitor is stopping the Worker"));
    // The empty WHERE leaves two spaces in the logged query text.
    EXPECT_TRUE(contains(text, "SELECT s FROM f WHERE  GROUP BY g ORDER BY o MISC \r\n")) << text;
    EXPECT_TRUE(contains(text, "Worker instance deleted.\r\nWorker thread exits.\r\n")) << text;
    // The password reaches the connector (see the KNLogonKelm line) but never the log.
    EXPECT_FALSE(contains(text, "secret12"));
    // Every newline in the log must follow a carriage return.
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at++)
        EXPECT_EQ(text[at - 1], '\r');

    std::vector<std::string> c = calls();
    ASSERT_FALSE(c.empty());
    std::set<std::string> threads;
    std::string all;
    for (const std::string &line : c) {
        // Each record line is the thread id, a space, then the call.
        threads.insert(line.substr(0, line.find(' ')));
        all += line.substr(line.find(' ') + 1) + "\n";
    }
    EXPECT_EQ(threads.size(), 1u) << "every connector call on one thread";
    EXPECT_TRUE(contains(all, "KNLogonKelm 5ba2|srv1|/kse|tester|secret12||prof|1|4711\n")) << all;
    EXPECT_TRUE(contains(all, "KNBeginQuery s|f||o|g||100\n")) << "sort fourth, grouping fifth";
    // A field value is freed even when it carried no data.
    EXPECT_TRUE(contains(all, "KNFreeFieldValue null\n")) << "freed without data too";
    // Logoff comes first and the framework is freed right after it, in that order.
    EXPECT_TRUE(contains(all, "KNLogoffKelm\nKNFreeFramework\n")) << all;
    // The connector writes OVERLAP when two of its calls run at once.
    EXPECT_FALSE(contains(all, "OVERLAP"));
}

TEST_F(HostProcess, UnknownAndIncompleteBuildsAreRefused) {
    // The script file in the root changes the fixture connector's answers. It stays in place for
    // the second host below.
    writeFile("knfixture.script", "utc=202\n");
    int host = startForUs();
    KelmInterface_var k = connect(host);
    ASSERT_FALSE(CORBA::is_nil(k));
    KelmUserInfo user = emptyUser();
    KelmError_var error;
    // An unknown version is refused with DS_VERSION, and the recorded error carries no texts.
    EXPECT_EQ(k->loginKDB(logon(u"zzzz"), user), DS_VERSION);
    EXPECT_EQ(k->getError(error.out()), DS_OK);
    EXPECT_EQ(error->status, DS_VERSION);
    EXPECT_EQ(text(error->arg1) + text(error->arg5), "");
    // This library exists but lacks KNGetKelmVersion. The next version has no library in the load
    // folder. Both give DS_LIBRARY.
    EXPECT_EQ(k->loginKDB(logon(u"a73a"), user), DS_LIBRARY) << "no KNGetKelmVersion";
    EXPECT_EQ(k->loginKDB(logon(u"c71a"), user), DS_LIBRARY) << "not in the folder";
    CORBA::Long utc = 0;
    // Without a successful logon, the date conversion also answers DS_LIBRARY.
    EXPECT_EQ(k->dateTimeLocalToUTC(2024, 1, 1, 0, 0, 0, utc), DS_LIBRARY);
    k->terminate();
    EXPECT_EQ(exitCode(host), 0);
    std::string text = log();
    // The loader's own message about the missing procedure goes into the log, followed by a status
    // line.
    EXPECT_TRUE(contains(text, "qkdirectlinka73a.so error: The specified procedure could not be found"))
        << "the loader's message: " << text;
    EXPECT_TRUE(contains(text, "Error Status: 512\r\n"));

    // A failure that the connector does not record is kept with its own status.
    host = startForUs();
    k = connect(host);
    ASSERT_FALSE(CORBA::is_nil(k));
    ASSERT_EQ(k->loginKDB(logon(u"5ba2"), user), DS_OK);
    // After a good logon, the scripted connector fails the conversion. The host returns
    // DS_NOT_POSSIBLE and getError reports the same status.
    EXPECT_EQ(k->dateTimeLocalToUTC(2024, 1, 1, 0, 0, 0, utc), DS_NOT_POSSIBLE);
    EXPECT_EQ(k->getError(error.out()), DS_OK);
    EXPECT_EQ(error->status, DS_NOT_POSSIBLE);
    k->terminate();
    EXPECT_EQ(exitCode(host), 0);
}

TEST_F(HostProcess, AGoneParentStopsTheHost) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION parent{};
    // A child process that lives long enough to stand in as the hosts' parent. With no application
    // name, CreateProcessA searches for the program.
    std::string line = "sleep 60";
    ASSERT_TRUE(
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &parent));
    // Two hosts watch the same parent, and both must notice when it is gone.
    int first = start("-parentid " + std::to_string(parent.dwProcessId));
    int second = start("-parentid " + std::to_string(parent.dwProcessId));
    ASSERT_FALSE(waitForReference(first).empty());
    ASSERT_FALSE(waitForReference(second).empty());
    // Ended but not reaped: gone all the same.
    TerminateProcess(parent.hProcess, 9);
    // Both hosts end with 0 while this test still holds the parent's handle.
    EXPECT_EQ(exitCode(first), 0);
    EXPECT_EQ(exitCode(second), 0);
    CloseHandle(parent.hProcess);
    CloseHandle(parent.hThread);
    auto files = logFiles();
    // Each host writes a separate log file, even when both start at nearly the same moment.
    ASSERT_EQ(files.size(), 2u) << "a log of its own for each host";
    // The worker logs its own end meanwhile: its lines may come between the monitor's.
    for (const std::string &f : files) {
        std::string text = readFile(f);
        // The monitor's stop line must come first and its exit line after it. Other lines may come
        // between them, so only the order is checked.
        size_t stopping = text.find("Monitor is stopping the Worker\r\n");
        ASSERT_NE(stopping, std::string::npos) << text;
        EXPECT_NE(text.find("Monitor thread exits\r\n", stopping), std::string::npos) << text;
    }
}

TEST_F(HostProcess, ConcurrentClientsNeverOverlapInTheConnector) {
    int host = startForUs();
    KelmInterface_var k = connect(host);
    ASSERT_FALSE(CORBA::is_nil(k));
    KelmUserInfo user = emptyUser();
    ASSERT_EQ(k->loginKDB(logon(u"5ba2"), user), DS_OK);
    // Both threads share the one object reference and call the host at the same time, 20 calls
    // each.
    auto client = [&k] {
        for (int i = 0; i < 20; i++) {
            KelmValue value;
            EXPECT_EQ(k->getFieldValue(7, wide(u"name"), 0, 0, value), DS_OK);
        }
    };
    std::thread a(client), b(client);
    a.join();
    b.join();
    k->terminate();
    EXPECT_EQ(exitCode(host), 0);
    std::string all;
    for (const std::string &line : calls())
        all += line + "\n";
    // Concurrent requests must still reach the connector one at a time, so no call is marked
    // OVERLAP.
    EXPECT_FALSE(contains(all, "OVERLAP")) << all;
}

} // namespace
