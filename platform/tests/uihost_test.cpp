/*
 * Tests the dialog model built from a resource table and the headless and scripted hosts that run
 * it. Each fixture test parses kSource into a ResourceFile, and logon() builds dialog 200 with
 * handlers that react to edits and commands. The scripted host's runDialog calls onInit, then
 * applies the script's actions through those handlers until the model ends, recording each step as
 * a UiEvent with a JSON form. Scripts hold dialog blocks and box answers, each taken in the order
 * they are asked for. A helper process shows QK_UI_SCRIPT and QK_UI_RECORD choosing the host.
 */
#include "qkwin/uihost.h"

#include "qktest.h"

#include <fstream>

namespace {

using Root = qk::test::RootFixture;
using qk::BoxButtons;
using qk::DialogModel;
using qk::ScriptedUiHost;
using qk::UiEvent;
using qk::UiScript;

// A logon dialog and a nested profile dialog, as dialog code uses them.
constexpr std::string_view kSource = R"(version 1
dialog 200 "Anmeldung für Köln" 200 120
control combo 201 "" 5 5 100 60 sorted
control edit 202 "" 5 20 100 12
control edit 203 "" 5 35 100 12 password
control radio 204 "TCP" 5 50 40 10 startgroup
control radio 205 "Pipe" 50 50 40 10
control radio 206 "Other group" 95 50 40 10 startgroup
control check 207 "Advanced" 5 62 60 10
control edit 208 "" 5 75 100 12 hidden
control button 209 "Profile..." 110 75 50 14
control static 210 "Fixed" 5 90 40 8
control button 1 "OK" 40 100 50 14 default|disabled
control button 2 "Cancel" 100 100 50 14
end
dialog 300 "Profile" 150 100
control listview 301 "" 5 5 140 60 report
control button 1 "OK" 40 80 50 14
end
)";

// Makes a host the process's one for a scope, as the dialog code finds it.
struct UseHost {
    // Installs host as the process's own and keeps the previous one, which the destructor puts
    // back, so no test leaves its host behind for later ones.
    explicit UseHost(qk::UiHost &host) : previous(qk::setUiHost(&host)) {}
    ~UseHost() { qk::setUiHost(previous); }
    qk::UiHost *previous;
};

class UiHostTest : public Root {
  protected:
    void SetUp() override {
        Root::SetUp();
        std::string error;
        table_ = qk::ResourceFile::fromSource(kSource, &error);
        // A parse failure fails SetUp, with the parser's message saying why.
        ASSERT_TRUE(table_) << error;
    }

    // The logon dialog with the handlers of a typical dialog procedure: OK
    // only while the user (202) is set, the advanced check shows edit 208,
    // the profile button runs dialog 300 and asks a Yes/No question.
    std::unique_ptr<DialogModel> logon() {
        auto d = DialogModel::fromTable(*table_, 200);
        // Item data are given in hex. The sorted combo puts "41a1" first, so index 1 selects
        // "42b7", whose data 0x42b7 shows as 17079 in the recorded JSON.
        d->onInit = [](DialogModel &m) {
            m.addItem(201, "42b7", 0x42b7);
            m.addItem(201, "41a1", 0x41a1);
            m.select(201, 1);
            m.setChecked(204, true);
        };
        // Every edit change recomputes OK from field 202 alone, so typing into 203 leaves it as it
        // was.
        d->onEditChange = [](DialogModel &m, int32_t) { m.enable(IDOK, !m.text(202).empty()); };
        // The handler captures this to reach table_ and lastAnswer, so the model must not outlive
        // the fixture.
        d->onCommand = [this](DialogModel &m, int32_t id) {
            if (id == 207)
                m.show(208, m.isChecked(207));
            if (id == 209) {
                auto p = DialogModel::fromTable(*table_, 300);
                p->onInit = [](DialogModel &pm) {
                    pm.setColumns(301, {"Server", "Company"});
                    pm.insertRow(301, -1, {"srv1", "100"});
                    pm.insertRow(301, -1, {"srv2", "200"});
                };
                // The nested run goes through qk::uiHost(), the process's host, which is why tests
                // that want it scripted install theirs with UseHost. The user field changes only
                // when the profile dialog ended with OK and a row is selected.
                if (qk::uiHost().runDialog(*p) == IDOK && p->selection(301) >= 0)
                    m.setText(202, p->row(301, p->selection(301))[0]);
                // The question is asked whatever the profile dialog returned, so each click on 209
                // takes one box answer.
                lastAnswer = qk::uiHost().messageBox("\xdc"
                                                     "bernehmen?",
                                                     "", BoxButtons::YesNo);
            }
            if (id == IDOK || id == IDCANCEL)
                m.end(id);
        };
        return d;
    }

    static ScriptedUiHost scripted(std::string_view text) {
        std::string error;
        auto script = UiScript::parse(text, &error);
        EXPECT_TRUE(script) << error;
        // A parse error fails the current test but still returns a host, one with an empty script.
        return ScriptedUiHost(script ? std::move(*script) : UiScript{});
    }

    std::unique_ptr<qk::ResourceFile> table_;
    int lastAnswer = 0;
};

TEST_F(UiHostTest, ModelTakesTheResourceDialogAndKeepsItemsAndRows) {
    auto d = logon();
    EXPECT_EQ(d->id(), 200u);
    EXPECT_EQ(d->caption(), "Anmeldung f\xfcr K\xf6ln"); // ANSI code page 1252
    EXPECT_EQ(d->width(), 200);
    EXPECT_FALSE(d->isEnabled(IDOK));
    EXPECT_TRUE(d->isEnabled(202));
    EXPECT_FALSE(d->isVisible(208));
    EXPECT_EQ(d->text(204), "TCP");
    // An id missing from the table gives nullptr.
    EXPECT_EQ(DialogModel::fromTable(*table_, 999), nullptr);

    // Sorted items; the selection follows its item, a combo shows it.
    EXPECT_EQ(d->addItem(201, "b", 2), 0);
    d->select(201, 0);
    EXPECT_EQ(d->addItem(201, "A", 1), 0);
    EXPECT_EQ(d->addItem(201, "c", 3), 2);
    EXPECT_EQ(d->selection(201), 1);
    EXPECT_EQ(d->text(201), "b");
    EXPECT_EQ(d->itemData(201, 2), 3);
    EXPECT_EQ(d->itemText(201, 5), "");
    // Selecting past the end clears the selection to -1 rather than keeping the old one.
    d->select(201, 7);
    EXPECT_EQ(d->selection(201), -1);
    d->clearItems(201);
    EXPECT_EQ(d->itemCount(201), 0);

    // List view rows: inserting before the selection moves it, deleting the
    // selected row clears it.
    auto p = DialogModel::fromTable(*table_, 300);
    p->insertRow(301, -1, {"r1"});
    p->insertRow(301, -1, {"r2"});
    p->select(301, 1);
    // A row inserted at 0 pushes the selected row from 1 to 2. Deleting row 0 brings it back to 1,
    // and deleting that selected row leaves -1, with one row left.
    EXPECT_EQ(p->insertRow(301, 0, {"r0"}), 0);
    EXPECT_EQ(p->selection(301), 2);
    p->setRow(301, 0, {"x", "y"});
    EXPECT_EQ(p->row(301, 0), (std::vector<std::string>{"x", "y"}));
    p->deleteRow(301, 0);
    EXPECT_EQ(p->selection(301), 1);
    p->deleteRow(301, 1);
    EXPECT_EQ(p->selection(301), -1);
    EXPECT_EQ(p->rowCount(301), 1);

    // Unknown controls read as empty and ignore changes.
    d->setText(999, "x");
    EXPECT_EQ(d->text(999), "");
    EXPECT_FALSE(d->isEnabled(999));
    // An edit control has no item list, so addItem answers -1.
    EXPECT_EQ(d->addItem(202, "not a list"), -1);

    // Only the first end counts: endCode stays 2 after end(1).
    d->end(2);
    d->end(1);
    EXPECT_TRUE(d->ended());
    EXPECT_EQ(d->endCode(), 2);
}

TEST_F(UiHostTest, HeadlessShowsNothing) {
    qk::HeadlessUiHost host;
    auto d = logon();
    bool initialised = false;
    d->onInit = [&](DialogModel &) { initialised = true; };
    // The headless host never runs the dialog, not even onInit, and answers -1. Message boxes get
    // the negative answer: IDOK for Ok, IDNO for Yes/No.
    EXPECT_EQ(host.runDialog(*d), -1);
    EXPECT_FALSE(initialised);
    EXPECT_EQ(host.messageBox("x", "", BoxButtons::Ok), IDOK);
    EXPECT_EQ(host.messageBox("x", "", BoxButtons::YesNo), IDNO);
    // The process's default without QK_UI_SCRIPT.
    EXPECT_EQ(qk::uiHost().messageBox("x", "", BoxButtons::YesNo), IDNO);
}

TEST_F(UiHostTest, ScriptRunsActionsThroughTheHandlersAndRefusesDisabledControls) {
    ScriptedUiHost host = scripted(R"(
dialog 200
  click 1                 # refused: OK is disabled until a user is typed
  type 208 "hidden"       # refused: hidden
  click 210               # refused: a static
  type 202 "admin"
  type 203 "geheim"
  click 205
  check 207
  select 201 "42b7"
  click 1
  click 2                 # after the end
end
)");
    auto d = logon();
    // Refused actions are recorded but have no effect on the model. The run ends at the second
    // click 1, and the click 2 after it is refused.
    EXPECT_EQ(host.runDialog(*d), IDOK);
    // finished() holds once every dialog block and box answer of the script has been used.
    EXPECT_TRUE(host.finished());
    EXPECT_EQ(d->text(203), "geheim");
    // Selecting by text finds the item by its text, so the selected data is 0x42b7 whatever its
    // index.
    EXPECT_EQ(d->itemData(201, d->selection(201)), 0x42b7);
    EXPECT_TRUE(d->isChecked(205));
    // Clicking 205 unchecks 204, the start of the same radio group.
    EXPECT_FALSE(d->isChecked(204));
    EXPECT_TRUE(d->isVisible(208));

    auto record = host.record();
    // Twelve events: init, one per scripted line (ten, as action or refusal), and last the End.
    // Refusals of lines left after the end come before it.
    ASSERT_EQ(record.size(), 12u);
    EXPECT_EQ(record[0].kind, UiEvent::Kind::Init);
    struct Expected {
        UiEvent::Kind kind;
        std::string action, reason;
    };
    // Typed password text is masked as *** in the recorded action.
    const Expected expected[] = {
        {UiEvent::Kind::Refused, "click 1", "control 1 is disabled"},
        {UiEvent::Kind::Refused, "type 208 \"hidden\"", "control 208 is hidden"},
        {UiEvent::Kind::Refused, "click 210", "control 210 cannot be clicked"},
        {UiEvent::Kind::Action, "type 202 \"admin\"", ""},
        {UiEvent::Kind::Action, "type 203 \"***\"", ""},
        {UiEvent::Kind::Action, "click 205", ""},
        {UiEvent::Kind::Action, "check 207", ""},
        {UiEvent::Kind::Action, "select 201 \"42b7\"", ""},
        {UiEvent::Kind::Action, "click 1", ""},
        {UiEvent::Kind::Refused, "click 2", "the dialog has ended"},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(record[i + 1].kind, expected[i].kind);
        EXPECT_EQ(record[i + 1].action, expected[i].action);
        EXPECT_EQ(record[i + 1].reason, expected[i].reason);
    }
    EXPECT_EQ(record[11].kind, UiEvent::Kind::End);
    EXPECT_EQ(record[11].result, IDOK);

    // States after each action: OK enabled by typing; the password masked.
    auto state = [](const UiEvent &e, int32_t id) {
        for (const auto &c : e.controls)
            if (c.id == id)
                return c;
        return qk::ControlState{};
    };
    EXPECT_FALSE(state(record[0], IDOK).enabled);
    // record[4] follows typing into 202, the first step where OK becomes enabled.
    EXPECT_TRUE(state(record[4], IDOK).enabled);
    EXPECT_EQ(state(record[5], 203).text, "***");
    // The whole JSON of the password step must not contain the typed text.
    EXPECT_EQ(record[5].json().find("geheim"), std::string::npos);
    EXPECT_EQ(state(record[6], 206).checked, false); // another radio group
    EXPECT_EQ(record[0].json().substr(0, 60),
              R"({"event":"init","dialog":200,"depth":0,"size":[200,120],"con)");
    // The combo's JSON lists items in sorted order with their data in decimal, plus the selected
    // index.
    EXPECT_NE(record[0].json().find(R"({"id":201,"kind":"combo","text":"42b7","enabled":true,"visible":true,)"
                                    R"("items":[["41a1",16801],["42b7",17079]],"selected":1})"),
              std::string::npos);
}

TEST_F(UiHostTest, NestedDialogsAndBoxesTakeTheirEntriesInOrder) {
    ScriptedUiHost host = scripted(R"(
box no                    # answers are taken in order, whichever dialog asks
dialog 200
  click 209
  click 209
  click 209
  click 2
end
dialog 300
  select 301 "srv2"
  click 1
end
box ok                    # not offered by a Yes/No box: refused, answered No
)");
    UseHost use(host);
    auto d = logon();
    // First click 209 uses the dialog 300 block (srv2, OK), and the box takes "no". The second
    // finds no dialog block, so it ends unscripted at -1, and "ok" is refused by the Yes/No box
    // and answered No. The third has neither a block nor an answer. Then click 2 cancels dialog
    // 200.
    EXPECT_EQ(qk::uiHost().runDialog(*d), IDCANCEL);
    EXPECT_EQ(d->text(202), "srv2");
    EXPECT_EQ(lastAnswer, IDNO);
    EXPECT_TRUE(host.finished());

    // Only end, unscripted, box and refused events are kept. The box text reaches the record as
    // the JSON text shown, and every box is answered 7 (IDNO).
    std::vector<std::string> lines;
    for (const auto &e : host.record())
        if (e.kind != UiEvent::Kind::Action && e.kind != UiEvent::Kind::Init)
            lines.push_back(e.json());
    const std::vector<std::string> expected = {
        R"({"event":"end","dialog":300,"depth":1,"result":1})",
        R"({"event":"box","text":"Übernehmen?","caption":"","buttons":"yesno","answer":7})",
        R"({"event":"unscripted","dialog":300,"depth":1,"result":-1})",
        R"({"event":"box","text":"Übernehmen?","caption":"","buttons":"yesno","answer":7,)"
        R"("reason":"the box does not offer that answer"})",
        R"({"event":"unscripted","dialog":300,"depth":1,"result":-1})",
        R"({"event":"box","text":"Übernehmen?","caption":"","buttons":"yesno","answer":7,)"
        R"("reason":"no answer in the script"})",
        R"({"event":"end","dialog":200,"depth":0,"result":2})",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(UiHostTest, ScriptRunningOutEndsTheDialogWithMinusOne) {
    // The dialog 200 block runs out before any end, so runDialog returns -1, and the unused dialog
    // 300 block keeps finished() false.
    ScriptedUiHost host = scripted("dialog 200\n type 202 \"x\"\nend\ndialog 300\nend\n");
    auto d = logon();
    EXPECT_EQ(host.runDialog(*d), -1);
    EXPECT_FALSE(host.finished()); // dialog 300 not used
    auto record = host.record();
    EXPECT_EQ(record.back().reason, "the script ended before the dialog");
    EXPECT_EQ(record.back().result, -1);
}

TEST(UiScript, ErrorsNameTheLine) {
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"click 1\n", "1: \"click\" outside a dialog"},
        {"dialog 5\n\ndialog 6\n", "3: \"dialog\" inside dialog 5"},
        {"dialog 5\n type 3 x\nend\n", "2: expected typed text in quotes"},
        {"dialog 5\n type 3 \"a\" \"b\"\nend\n", "2: unexpected 'b' at the end of the line"},
        {"dialog 5\n check 3 maybe\nend\n", "2: expected on or off, found 'maybe'"},
        {"dialog 5\n select 3 -2\nend\n", "2: item index -2 is out of range -1 to 2147483647"},
        {"dialog 5\n hover 3\nend\n", "2: unknown statement 'hover'"},
        {"box maybe\n", "1: unknown box answer 'maybe' (ok, yes or no)"},
        {"dialog 5\n box ok\nend\n", "2: \"box\" inside dialog 5"},
        {"end\n", "1: \"end\" without a dialog"},
        {"# open\ndialog 5\n click 1\n", "2: dialog 5 has no \"end\""},
        {"dialog 5\n type 3 \"\\q\"\nend\n", "2: bad escape: \\q"},
        {"\"text\"\n", "1: expected a statement"},
    };
    // Each bad script fails, with the line of the fault at the start of the message.
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(UiScript::parse(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // The accepted script covers a // comment, CRLF endings, a hex dialog id (0x10 is 16), off,
    // index -1 and selection by quoted text.
    auto script =
        UiScript::parse("\xEF\xBB\xBF// all forms\r\ndialog 0x10\r\n check 4 off\r\n select 5 -1\r\n"
                        " select 5 \"a b\"\r\nend\r\nbox yes\r\n");
    ASSERT_TRUE(script);
    ASSERT_EQ(script->dialogs.size(), 1u);
    EXPECT_EQ(script->dialogs[0].id, 16u);
    ASSERT_EQ(script->dialogs[0].actions.size(), 3u);
    EXPECT_FALSE(script->dialogs[0].actions[0].on);
    EXPECT_EQ(script->dialogs[0].actions[1].index, -1);
    EXPECT_TRUE(script->dialogs[0].actions[2].byText);
    EXPECT_EQ(script->answers, std::vector<int>{IDYES});
}

TEST_F(UiHostTest, EnvironmentChoosesTheScriptInAnotherProcess) {
    // The helper runs as its own process because the host is chosen from its environment. With
    // nothing set it is headless: dialog -1 and box 7 (IDNO).
    const std::string helper = std::string(QK_TEST_HELPERS) + "/proc_uidialog";
    std::string out;
    ASSERT_EQ(qk::test::runProgram(helper, {}, &out), 0);
    EXPECT_EQ(out, "dialog=-1 user= box=7\n");

    // The first click 1 is refused while OK is disabled. Typing "sam" enables it for the second,
    // "box yes" gives 6 (IDYES), and the record file gets one JSON line per event.
    std::string script =
        writeFile("logon.ui", "dialog 100\n click 1\n type 101 \"sam\"\n click 1\nend\nbox yes\n");
    std::string record = path("record.jsonl");
    ASSERT_EQ(qk::test::runProgram(helper, {}, &out, {"QK_UI_SCRIPT=" + script, "QK_UI_RECORD=" + record}),
              0);
    EXPECT_EQ(out, "dialog=1 user=sam box=6\n");
    std::string lines = readFile(record);
    EXPECT_NE(lines.find(R"({"event":"refused","dialog":100,"depth":0,"action":"click 1",)"
                         R"("reason":"control 1 is disabled"})"
                         "\n"),
              std::string::npos);
    EXPECT_TRUE(
        lines.ends_with("{\"event\":\"box\",\"text\":\"Go on?\",\"caption\":\"\",\"buttons\":\"yesno\","
                        "\"answer\":6}\n"));

    // A script that cannot be read: said on stderr, the host is headless.
    std::string bad = writeFile("bad.ui", "dialog 100\n");
    ASSERT_EQ(qk::test::runProgram(helper, {}, &out, {"QK_UI_SCRIPT=" + bad}), 0);
    EXPECT_NE(out.find("QK_UI_SCRIPT: " + bad + ": 1: dialog 100 has no \"end\""), std::string::npos);
    EXPECT_NE(out.find("dialog=-1 user= box=7"), std::string::npos);
}

} // namespace
