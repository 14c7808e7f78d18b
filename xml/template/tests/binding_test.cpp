/*
 * Tests the print-engine binding's lazy loading and look-up counts, the worker bindings' tables of
 * entry names, and how the two libraries behave when copied alone into a folder with no print
 * engine, run by a helper program in a fresh process.
 */
#include "templatefixture.h"

#include "pebinding.h"

#include <filesystem>

namespace {

using namespace tgtest;

TEST(PrintEngineBinding, OneLoadAndOneLookUpPerFunction) {
    // Starts unloaded, so the next call is the one that loads; the counters are read afterwards,
    // since they are never reset.
    pe::unloadPrintEngine();
    unsigned loads = pe::loadCount(), lookups = pe::lookupCount();
    PXEngineOptions options{sizeof(PXEngineOptions), 2, 0, 0, 0};
    ASSERT_TRUE(pe::PXOpenEngineEx(&options));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pe::PXGetErrorCode(0), 0);
    pe::PXCloseEngine();
    EXPECT_TRUE(pe::printEngineLoaded());
    EXPECT_EQ(pe::loadCount(), loads + 1);
    // Three look-ups: PXOpenEngineEx, PXGetErrorCode once despite three calls, and PXCloseEngine.
    EXPECT_EQ(pe::lookupCount(), lookups + 3);
    // Unloaded, the library is loaded again and every name looked up again.
    EXPECT_TRUE(pe::unloadPrintEngine());
    // A second unload answers false, because the library is no longer loaded.
    EXPECT_FALSE(pe::unloadPrintEngine());
    ASSERT_TRUE(pe::PXOpenEngineEx(&options));
    pe::PXCloseEngine();
    EXPECT_EQ(pe::loadCount(), loads + 2);
    // Two more look-ups after the reload, PXOpenEngineEx and PXCloseEngine, because unloading
    // emptied every slot.
    EXPECT_EQ(pe::lookupCount(), lookups + 5);
}

TEST(WorkerBindings, NamesInTheirOrder) {
    EXPECT_EQ(TemplateGenBinding::kEntryCount, 5u);
    EXPECT_STREQ(TemplateGenBinding::kNames[0], "CTGetErrorString");
    EXPECT_STREQ(TemplateGenBinding::kNames[4], "CTGenerateReportTemplate");
    EXPECT_EQ(MergerBinding::kEntryCount, 4u);
    EXPECT_STREQ(MergerBinding::kNames[3], "fnKmCmbRpt");
    EXPECT_TRUE(generator().CTGetErrorString(0, 0, nullptr, 0) == CT_SUCCESS && generator().bound());
    KMHANDLE h = 0;
    ASSERT_EQ(merger().fnKmGetObject(&h), 1);
    EXPECT_TRUE(merger().bound());
    merger().fnKmFreeObject(h);
}

class CopiedAlone : public qk::test::RootFixture {};

TEST_F(CopiedAlone, WithoutTheirPrintEngine) {
    // A fresh process, where no print engine is loaded yet.
    std::string folder = path("alone/");
    std::filesystem::create_directories(folder);
    for (const char *lib : {"qktemplategen.so", "qktemplatemerge.so"})
        std::filesystem::copy_file(qk::test::binDir() + "/" + lib, folder + lib);
    std::string output;
    std::string file = writeFile("r.rpt", "{}");
    ASSERT_EQ(qk::test::runProgram(std::string(QK_TEST_HELPERS) + "/tgprobe", {folder, file}, &output), 0);
    EXPECT_EQ(output, "init=201 handle=0 text=Error occured in QXCvt (Quorvel XML Converter) module:\n"
                      "Error loading Quorvel Reports Print Engine.\n"
                      "object=1 merge=0 text=Error occurred in Quorvel Reports Print Engine!\n");
    // Bindings that find no library answer their unbound results.
    ASSERT_EQ(
        qk::test::runProgram(std::string(QK_TEST_HELPERS) + "/tgprobe", {folder + "missing/", file}, &output),
        0);
    EXPECT_EQ(output, "init=235 handle=99 text=\nobject=0 merge=0 text=\n");
}

} // namespace
