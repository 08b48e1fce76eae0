// The one Release of the module's host-facing objects (RefCount::Release) and
// CBaseImpl, which builds an enumerator's IFxBase on it: every object is
// deleted exactly once, after its last reference, and never by a surplus
// Release.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <type_traits>
#include <vector>

#include "host/BaseImpl.h"
#include "host/RefCount.h"

namespace {

// An object with a private destructor, as the module's classes have, that
// counts its destructions.
class Owned final {
public:
    static Owned* Create(int32_t initial, int& destroyed) { return new Owned(initial, destroyed); }
    int32_t AddRef() { return m_refCount.Add(); }
    int32_t Release() { return m_refCount.Release(this); }

private:
    Owned(int32_t initial, int& destroyed) : m_refCount(initial), m_destroyed(destroyed) {}
    ~Owned() { ++m_destroyed; }
    friend class ::RefCount;  // in the global namespace, not this one

    RefCount m_refCount;
    int& m_destroyed;
};

TEST(RefCount, ReleaseDeletesAfterTheLastReferenceOnly) {
    struct Case {
        const char* what;
        int32_t initial;
        std::vector<char> steps;       // '+' AddRef, '-' Release
        std::vector<int32_t> answers;  // what each step answers
    };
    const Case cases[] = {
        {"one reference", 1, {'-'}, {0}},
        {"references added, then all dropped", 1, {'+', '+', '-', '-', '-'}, {2, 3, 2, 1, 0}},
        // The plug-in object starts at 0: a Release before the first AddRef
        // must neither free it nor take the count below 0.
        {"a surplus Release at 0", 0, {'-', '-', '+', '-'}, {0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        int destroyed = 0;
        Owned* object = Owned::Create(c.initial, destroyed);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const bool lastStep = i + 1 == c.steps.size();
            EXPECT_EQ(c.steps[i] == '+' ? object->AddRef() : object->Release(), c.answers[i])
                << c.what << ", step " << i;
            EXPECT_EQ(destroyed, lastStep ? 1 : 0) << c.what << ", step " << i;
        }
    }
}

// Counts destructions of a CBaseImpl object.
std::atomic<int> g_destroyed{0};

class Probe final : public CBaseImpl<IEnumAdvancedFileFormat> {
public:
    FxResult FXAPI GetCount(int32_t*) override { return FX_OK; }
    FxResult FXAPI Next(void*) override { return FX_OK; }
    FxResult FXAPI Reset() override { return FX_OK; }
    ~Probe() override { ++g_destroyed; }
};

static_assert(std::has_virtual_destructor_v<CBaseImpl<IEnumAdvancedFileFormat>>);

TEST(BaseImpl, AddRefReturnsZeroAndTheLastReleaseDestroys) {
    g_destroyed = 0;
    IEnumAdvancedFileFormat* p = new Probe();
    EXPECT_EQ(p->AddRef(), 0);
    EXPECT_EQ(p->AddRef(), 0);
    EXPECT_EQ(p->Release(), 2);
    EXPECT_EQ(p->Release(), 1);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(p->Release(), 0);
    EXPECT_EQ(g_destroyed, 1);
}

TEST(BaseImpl, RacingReferencesDestroyExactlyOnce) {
    g_destroyed = 0;
    IEnumAdvancedFileFormat* p = new Probe();
    constexpr int threads = 8, rounds = 10000;
    for (int i = 0; i < threads; ++i) p->AddRef();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([p] {
            for (int i = 0; i < rounds; ++i) {
                p->AddRef();
                p->Release();
            }
            p->Release();
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(p->Release(), 0);
    EXPECT_EQ(g_destroyed, 1);
}

}  // namespace
