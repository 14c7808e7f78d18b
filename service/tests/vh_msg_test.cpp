/*
 * Tests for VHError and VHErrorText: raising an error both writes an error event to the
 * Application log and throws the formatted text. Further tests check that the event source
 * registers, that constructing a VHError logs a start and destroying one logs a stop, and that
 * message-box texts go to standard error. The counts asserted assume each test starts with an
 * empty log.
 */
#include "vh_msg.h"

#include "qktest.h"

#include <thread>

namespace {

class Messages : public qk::test::RootFixture {
  protected:
    static std::vector<qk::EventRecord> events() { return qk::readEventLog("Application"); }
};

TEST_F(Messages, ErrorTextsAreCutLoggedAndRaisedAsTheirOwnCopies) {
    std::string longText(5000, 'e');
    try {
        VHError::raiseLogged(__FILE__, __LINE__, "test", 7, "%s", longText.c_str());
        FAIL() << "raiseLogged returned";
    } catch (const VHErrorText &raised) {
        // The 5000 characters are cut to 4095, and what() returns the same text.
        EXPECT_EQ(std::string(raised.text()), std::string(4095, 'e'));
        EXPECT_STREQ(raised.what(), raised.text());
    }
    try {
        // The formatting constructor throws rather than returning a VHError.
        VHError(__FILE__, __LINE__, "test", "port %d of %s", 7688, "InfoKelmService");
        FAIL() << "the formatting constructor returned";
    } catch (const VHErrorText &raised) {
        EXPECT_STREQ(raised.text(), "port 7688 of InfoKelmService");
    }
    auto written = events();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].eventId, 0x1003u);
    // Raised errors are logged as error type with category 2.
    EXPECT_EQ(written[0].category, 2);
    EXPECT_EQ(written[0].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(written[0].strings, std::vector<std::string>{std::string(4095, 'e')});
    EXPECT_EQ(written[1].strings, std::vector<std::string>{"port 7688 of InfoKelmService"});

    // Threads raising at once each keep their own text.
    std::vector<std::thread> threads;
    std::vector<std::string> seen(8);
    // Eight threads raise 50 times each; seen[i] stays empty unless a thread catches text other
    // than its own.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i, &seen] {
            for (int round = 0; round < 50; ++round) {
                try {
                    VHError::raiseLogged(__FILE__, __LINE__, "test", 0, "thread %d", i);
                } catch (const VHErrorText &raised) {
                    if (raised.text() != "thread " + std::to_string(i))
                        seen[i] = raised.text();
                }
            }
        });
    for (auto &t : threads)
        t.join();
    for (const std::string &s : seen)
        EXPECT_EQ(s, "");
}

TEST_F(Messages, TheSourceIsRegisteredAndEachEventKeepsItsTypeAndCategory) {
    {
        // Only this VHError writes the 0x1001 start; the copy and the copy assignment write none.
        VHError events;
        VHError copy(events);
        copy = events;
        VHError::VHEventLogReportEvent(3, EVENTLOG_ERROR_TYPE, 0x1005, "a|b|");
    }
    auto written = events();
    // A copy writes no "started"; like any VHError its end writes "stopped".
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[0].eventId, 0x1001u);
    EXPECT_EQ(written[1].eventId, 0x1005u);
    EXPECT_EQ(written[1].category, 3);
    EXPECT_EQ(written[1].strings, std::vector<std::string>{"a|b|"});
    // Both objects write 0x1002 as they end, hence two stop events.
    EXPECT_EQ(written[2].eventId, 0x1002u);
    EXPECT_EQ(written[3].eventId, 0x1002u);
    EXPECT_EQ(qk::eventMessageText(written[1]), "Error in DLL: \r\na|b|\r\n");
    written[1].eventId = 0x1004;
    // The same strings rendered under id 0x1004 use that id's own template from the message table.
    EXPECT_EQ(qk::eventMessageText(written[1]), "No response from Client: \r\na|b|\r\n");
}

TEST_F(Messages, MessageBoxesGoToStandardError) {
    testing::internal::CaptureStderr();
    VHError::un_Msg("WSAStartup( 1, 1) Failed!!!, errno %d", 10091);
    std::string text(2000, 'm');
    // Each message is prefixed "Vuvo Kelm Server: " and ends in a newline; the 2000 characters are
    // cut to 1023.
    VHError::un_Msg("%s", text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Vuvo Kelm Server: WSAStartup( 1, 1) Failed!!!, errno 10091\nVuvo Kelm Server: " +
                  std::string(1023, 'm') + "\n");
}

} // namespace
