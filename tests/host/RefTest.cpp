// The reference holder every layer, test and host uses: it must add and drop
// exactly the references it takes over, whichever way it is copied, moved,
// refilled or handed on.
#include <gtest/gtest.h>

#include <utility>

#include "host/QueryInterface.h"
#include "host/Ref.h"

namespace {

// Counts its references; answers QueryInterface for FX_IF_ROOT only.
class Counted final : public IFxBase {
public:
    bool FXAPI QueryInterface(int32_t number, void** out) override {
        return AnswerQueryInterface(number, out, {{FX_IF_ROOT, this}});
    }
    int32_t FXAPI AddRef() override { return ++count; }
    int32_t FXAPI Release() override { return --count; }
    int32_t count = 1;  // the reference handed to the first holder
};

TEST(Ref, TakesOverTheReferenceItIsGiven) {
    Counted object;
    {
        Ref<Counted> held(&object);
        EXPECT_EQ(object.count, 1);
        EXPECT_EQ(held.Get(), &object);
    }
    EXPECT_EQ(object.count, 0);
}

TEST(Ref, CopiesAddAndMovesHandOver) {
    Counted object;
    {
        Ref<Counted> first(&object);
        Ref<Counted> copy = first;
        EXPECT_EQ(object.count, 2);
        Ref<Counted> moved = std::move(copy);
        EXPECT_EQ(object.count, 2);
        EXPECT_FALSE(copy);
        copy = moved;  // assignment into an emptied holder
        EXPECT_EQ(object.count, 3);
        moved = moved;  // self-assignment changes nothing
        EXPECT_EQ(object.count, 3);
        first = std::move(moved);
        EXPECT_EQ(object.count, 2);
    }
    EXPECT_EQ(object.count, 0);
}

TEST(Ref, RefillingReleasesWhatWasHeld) {
    Counted a, b;
    Ref<Counted> held(&a);
    held = Ref<Counted>(&b);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(b.count, 1);

    // An out-parameter fill: the old reference goes before the call.
    Counted* const before = held.Get();
    Counted** slot = held.Put();
    EXPECT_EQ(before->count, 0);
    EXPECT_EQ(*slot, nullptr);
    *slot = &a;
    a.count = 1;  // the callee's reference
    held.Reset();
    EXPECT_EQ(a.count, 0);
    held.Reset();  // nothing held: nothing released
    EXPECT_EQ(a.count, 0);
}

TEST(Ref, ShareAddsAndDetachHandsOn) {
    Counted object;
    {
        Ref<Counted> shared = Ref<Counted>::Share(&object);
        EXPECT_EQ(object.count, 2);
        Counted* handed = shared.Detach();
        EXPECT_EQ(handed, &object);
        EXPECT_FALSE(shared);
        EXPECT_EQ(object.count, 2);  // now the caller's to release
        handed->Release();
    }
    EXPECT_EQ(object.count, 1);
    EXPECT_FALSE(Ref<Counted>::Share(nullptr));
}

TEST(Ref, QueryAdoptsTheAnsweredReferenceOnly) {
    Counted object;
    Ref<Counted> held(&object);
    {
        Ref<IFxBase> root = held.Query<IFxBase>(FX_IF_ROOT);
        EXPECT_EQ(root.Get(), &object);
        EXPECT_EQ(object.count, 2);
        EXPECT_FALSE(held.Query<IFxBase>(FX_IF_SOURCE));
        EXPECT_EQ(object.count, 2);
        EXPECT_FALSE(Ref<Counted>().Query<IFxBase>(FX_IF_ROOT));
    }
    EXPECT_EQ(object.count, 1);
}

TEST(AnswerQueryInterface, AnswersTheListedNumbersAndNullsTheRest) {
    Counted object;
    void* out = &object;
    EXPECT_FALSE(AnswerQueryInterface(FX_IF_LOGGER, &out, {{FX_IF_ROOT, &object}, {FX_IF_LOGGER, nullptr}}));
    EXPECT_EQ(out, nullptr);  // a number offered with no object is refused
    EXPECT_FALSE(AnswerQueryInterface(FX_IF_ROOT, nullptr, {{FX_IF_ROOT, &object}}));
    EXPECT_EQ(object.count, 1);
    EXPECT_TRUE(AnswerQueryInterface(FX_IF_ROOT, &out, {{FX_IF_SINK, nullptr}, {FX_IF_ROOT, &object}}));
    EXPECT_EQ(out, &object);
    EXPECT_EQ(object.count, 2);
}

}  // namespace
