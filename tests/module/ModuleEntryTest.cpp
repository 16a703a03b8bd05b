// The module's five exported functions, called in the built library loaded with dlopen as a
// host loads it: the class-object and unload answers, registration through the toolkit's store,
// and VexLoadModule's media objects. Every test has a temporary store of its own.
#include "support/LogCapture.h"
#include "support/ModuleLibrary.h"
#include "support/TempStore.h"
#include "toolkit/VexTools.h"
#include "vexrsmm/MediaInterfaces.h"
#include "vexrsmm/VexErrors.h"
#include "vexrsmm/VexGuids.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kModuleIdentityText = "{23399C73-7D90-4EA6-BA20-5435E850F79E}";

class ModuleEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loaded once; the library stays loaded for the whole run.
        static CModuleLibrary loaded;
        static const bool ok = loaded.Load(VEX_MODULE_FILE);
        ASSERT_TRUE(ok) << loaded.Error();
        module = &loaded;
    }

    // The store's registration records: {identity}, value, name, image path.
    std::vector<std::vector<std::string>> Registrations() const {
        std::vector<std::vector<std::string>> records;
        std::ifstream file(std::filesystem::path(store.Path()) / "registrations.txt");
        std::string line;
        while (std::getline(file, line)) {
            if (line.empty() || line[0] != '{') {
                continue;
            }
            std::vector<std::string> fields;
            std::stringstream text(line);
            std::string field;
            while (std::getline(text, field, '\t')) {
                fields.push_back(field);
            }
            records.push_back(fields);
        }
        return records;
    }

    // The store refuses every change (a directory takes the place of its lock file), also for
    // root, whom permissions would not stop.
    void RefuseWrites() const {
        const std::filesystem::path lock = std::filesystem::path(store.Path()) / ".lock";
        std::filesystem::remove(lock);
        std::filesystem::create_directories(lock);
    }

    CTempStore store;
    const CModuleLibrary* module = nullptr;
};

TEST_F(ModuleEntryTest, DllGetClassObjectOffersNoClassAndLeavesItsOutPointer) {
    const GUID someClass = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    for (const GUID& classId : {kModuleIdentity, IID_IUnknown, IID_IMediaMM, someClass}) {
        void* const untouched = reinterpret_cast<void*>(0x5A5A);
        void* out = untouched;
        EXPECT_EQ(module->DllGetClassObject(classId, IID_IUnknown, &out), E_FAIL);
        EXPECT_EQ(out, untouched);
    }
    EXPECT_EQ(module->DllGetClassObject(kModuleIdentity, IID_IUnknown, nullptr), E_FAIL);
}

TEST_F(ModuleEntryTest, DllCanUnloadNowAlwaysAllowsIt) {
    EXPECT_EQ(module->DllCanUnloadNow(), S_OK);
    IUnknown* media = nullptr;
    ASSERT_EQ(module->VexLoadModule(0, &media), S_OK);
    EXPECT_EQ(module->DllCanUnloadNow(), S_OK) << "also while a media object lives";
    media->Release();
}

TEST_F(ModuleEntryTest, DllRegisterServerStoresTheModuleRecord) {
    ASSERT_EQ(module->DllRegisterServer(), S_OK);
    const auto records = Registrations();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].size(), 4u);
    EXPECT_EQ(records[0][0], kModuleIdentityText);
    EXPECT_EQ(std::stoul(records[0][1], nullptr, 16), 1u) << records[0][1];
    EXPECT_EQ(records[0][2], "Serial cable");
    // The toolkit keeps the file the instance handle names: the module's own.
    std::error_code ignored;
    EXPECT_EQ(std::filesystem::canonical(records[0][3], ignored),
              std::filesystem::canonical(VEX_MODULE_FILE));
}

TEST_F(ModuleEntryTest, ARefusedRegistrationIsEFail) {
    RefuseWrites();
    EXPECT_EQ(module->DllRegisterServer(), E_FAIL);
    EXPECT_TRUE(Registrations().empty());
}

TEST_F(ModuleEntryTest, DllUnregisterServerSucceedsAlsoWhenTheToolkitFails) {
    ASSERT_EQ(module->DllRegisterServer(), S_OK);
    EXPECT_EQ(module->DllUnregisterServer(), S_OK);
    EXPECT_TRUE(Registrations().empty());

    ASSERT_EQ(module->DllRegisterServer(), S_OK);
    RefuseWrites();
    ASSERT_LT(VexUnregister(0, kModuleIdentity), 0) << "the toolkit refuses the removal";
    EXPECT_EQ(module->DllUnregisterServer(), S_OK);
    EXPECT_EQ(Registrations().size(), 1u);
}

TEST_F(ModuleEntryTest, VexLoadModuleIgnoresItsFirstArgumentAndHandsOutOneReference) {
    for (uint32_t unused : {0u, 1u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(unused);
        IUnknown* media = nullptr;
        ASSERT_EQ(module->VexLoadModule(unused, &media), S_OK);
        ASSERT_NE(media, nullptr);
        EXPECT_EQ(media->AddRef(), 2u);
        EXPECT_EQ(media->Release(), 1u);

        // The pointer is the object's primary interface: IUnknown answers with it.
        IUnknown* primary = nullptr;
        ASSERT_EQ(media->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&primary)), S_OK);
        EXPECT_EQ(primary, media);
        primary->Release();
        IMediaMM* object = nullptr;
        ASSERT_EQ(media->QueryInterface(IID_IMediaMM, reinterpret_cast<void**>(&object)), S_OK);
        EXPECT_EQ(object->Release(), 1u);
        EXPECT_EQ(media->Release(), 0u);
    }
}

TEST_F(ModuleEntryTest, EveryLoadGivesItsOwnMediaObject) {
    IUnknown* first = nullptr;
    IUnknown* second = nullptr;
    ASSERT_EQ(module->VexLoadModule(0, &first), S_OK);
    ASSERT_EQ(module->VexLoadModule(0, &second), S_OK);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(second->AddRef(), 2u) << "releasing one leaves the other alone";
    EXPECT_EQ(second->Release(), 1u);
    EXPECT_EQ(second->Release(), 0u);
}

// The failure's log entry carries the name process attach gave the module.
TEST_F(ModuleEntryTest, AFailedLoadIsLoggedUnderTheModuleName) {
    CLogCapture log;
    EXPECT_EQ(module->VexLoadModule(0, nullptr), VexHResult(VEX_ERR_INVALID_ARG));
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_NE(log.Lines()[0].find("VexRSMM"), std::string::npos) << log.Lines()[0];
    EXPECT_NE(log.Lines()[0].find("hr 0x80043002 context 0"), std::string::npos) << log.Lines()[0];
}

} // namespace
