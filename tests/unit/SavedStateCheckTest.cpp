#include "PluginProcessor.h"
#include "SavedStateCheck.h"
#include "StateRules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <limits>

// Saved states made to harm the host that restores them. Counts far beyond the bytes that
// follow, values of types our state never holds and nesting deep enough to overflow the stack
// would reserve gigabytes, loop for minutes or crash: such a state is refused whole, leaving the
// instance as it was. An "id" that is not text would be formatted as text by the framework
// (undefined behaviour for a NaN): its child is dropped and the rest of the state applies.

namespace
{
juce::MemoryBlock bytes (const std::function<void (juce::MemoryOutputStream&)>& write)
{
    juce::MemoryOutputStream out;
    write (out);
    return out.getMemoryBlock();
}

juce::ValueTree paramChild (const juce::var& id, double value)
{
    juce::ValueTree child ("PARAM");
    child.setProperty ("id", id, nullptr);
    child.setProperty ("value", value, nullptr);
    return child;
}

void writeThresholdChild (juce::MemoryOutputStream& out, double value)
{
    paramChild ("threshold", value).writeToStream (out);
}

juce::MemoryBlock treeBytes (const juce::ValueTree& tree)
{
    return bytes ([&tree] (auto& out) { tree.writeToStream (out); });
}

// The root with one child, announced as `childCount` children.
juce::MemoryBlock rootAnnouncing (int childCount)
{
    return bytes ([childCount] (auto& out) {
        out.writeString ("PARAMETERS");
        out.writeCompressedInt (0);
        out.writeCompressedInt (childCount);
        writeThresholdChild (out, -10.0);
    });
}

// The root with one property "a" whose value is of the given type, claiming `size` bytes.
juce::MemoryBlock rootWithValue (int size, char type, const std::function<void (juce::MemoryOutputStream&)>& body)
{
    return bytes ([&] (auto& out) {
        out.writeString ("PARAMETERS");
        out.writeCompressedInt (1);
        out.writeString ("a");
        out.writeCompressedInt (size);
        out.writeByte (type);
        body (out);
        out.writeCompressedInt (0);
    });
}
} // namespace

TEST (SavedStateCheck, HostileStatesAreRefusedWholeOrCleaned)
{
    constexpr float unchanged = -20.0f; // the threshold each instance has before the restore
    constexpr char arrayType = 7, binaryType = 8;
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    auto parametersWith = [] (std::initializer_list<juce::ValueTree> children) {
        juce::ValueTree tree ("PARAMETERS");
        for (const auto& child : children)
            tree.appendChild (child.createCopy(), nullptr);
        return tree;
    };
    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
        float expectedThreshold;
    };
    const Case cases[] = {
        { "the same root with its true child count is read", rootAnnouncing (1), -10.0f },
        { "child count beyond the data", rootAnnouncing (INT_MAX), unchanged },
        { "property count beyond the data", bytes ([] (auto& out) { out.writeString ("PARAMETERS"); out.writeCompressedInt (INT_MAX); }), unchanged },
        { "array of two billion values", rootWithValue (5, arrayType, [] (auto& out) { out.writeCompressedInt (INT_MAX); }), unchanged },
        { "binary value of two gigabytes", rootWithValue (INT_MAX, binaryType, [] (auto& out) { out.writeInt64 (0); }), unchanged },
        { "a million trees deep", bytes ([] (auto& out) {
              out.writeString ("PARAMETERS");
              out.writeCompressedInt (0);
              out.writeCompressedInt (1);
              for (int i = 0; i < 1000000; ++i)
              {
                  out.writeString ("P");
                  out.writeCompressedInt (0);
                  out.writeCompressedInt (1);
              }
              writeThresholdChild (out, -10.0);
          }),
          unchanged },
        { "a child whose id is a NaN number is dropped",
          treeBytes (parametersWith ({ paramChild (nan, 0.0), paramChild ("threshold", -10.0) })), -10.0f },
        { "a child whose id is a number is dropped",
          treeBytes (parametersWith ({ paramChild (0, -70.0), paramChild ("threshold", -10.0) })), -10.0f },
        { "a child deeper down whose id is not text is dropped", [&] {
              auto tree = parametersWith ({ paramChild ("threshold", -10.0) });
              tree.getChild (0).appendChild (paramChild (juce::var(), 0.0), nullptr);
              return treeBytes (tree);
          }(),
          -10.0f },
        { "a NaN elsewhere is dropped", [&] {
              auto tree = parametersWith ({ paramChild ("threshold", -10.0) });
              tree.setProperty ("note", nan, nullptr);
              tree.getChild (0).setProperty ("scale", -nan, nullptr);
              return treeBytes (tree);
          }(),
          -10.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GateProcessor processor;
        auto* threshold = processor.apvts.getParameter ("threshold");
        threshold->setValueNotifyingHost (threshold->convertTo0to1 (unchanged));
        EXPECT_EQ (SavedStateCheck::read (c.state.getData(), (int) c.state.getSize(), "PARAMETERS").isValid(),
                   c.expectedThreshold != unchanged);

        processor.setStateInformation (c.state.getData(), (int) c.state.getSize());
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("threshold")->load(), c.expectedThreshold);
        EXPECT_FALSE (kov::test::holdsWhatOurStateNever (processor.apvts.copyState()));
    }
}

// The framework writes text holding a broken UTF-8 sequence back without it: a name that ends in
// the first byte of a sequence loses its end, and a value "0\xb0E400", read as 0, would save as
// "0E400", which reads as infinity. Kept in the state, such text would make the next save read
// back as other settings, so a restore keeps only what our own state holds: what it saves
// restores as the same settings.
TEST (SavedStateCheck, WhatARestoreKeepsSavesBackAsTheSameSettings)
{
    const auto rawName = [] (juce::MemoryOutputStream& out, const char* name) {
        out.write (name, std::strlen (name) + 1);
    };
    const auto valueProperty = [&] (juce::MemoryOutputStream& out, const char* name, double value) {
        rawName (out, name);
        juce::var (value).writeToStream (out);
    };
    const auto child = [&] (juce::MemoryOutputStream& out, const char* type, const char* id, double value, bool extra) {
        rawName (out, type);
        out.writeCompressedInt (extra ? 3 : 2);
        rawName (out, "id");
        juce::var (id).writeToStream (out);
        valueProperty (out, "value", value);
        if (extra)
            valueProperty (out, "va\xc0", 1.0);
        out.writeCompressedInt (0);
    };
    const auto textValueChild = [&] (juce::MemoryOutputStream& out, const char* id, const char* value) {
        rawName (out, "PARAM");
        out.writeCompressedInt (2);
        rawName (out, "id");
        juce::var (id).writeToStream (out);
        rawName (out, "value");
        out.writeCompressedInt ((int) std::strlen (value) + 2);
        out.writeByte (5); // text
        out.write (value, std::strlen (value) + 1);
        out.writeCompressedInt (0);
    };
    const auto state = bytes ([&] (auto& out) {
        out.writeString ("PARAMETERS");
        out.writeCompressedInt (0);
        out.writeCompressedInt (5);
        child (out, "PARAM", "threshold", -10.0, true);
        child (out, "PARA\xdd", "range", 20.0, false);
        child (out, "PARAM", "release", 300.0, false);
        child (out, "PARAM", "hold", 7.0, false);
        textValueChild (out, "atta", "0\xb0" "E400");
    });

    GateProcessor first, second;
    first.setStateInformation (state.getData(), (int) state.getSize());
    juce::MemoryBlock saved;
    first.getStateInformation (saved);
    second.setStateInformation (saved.getData(), (int) saved.getSize());

    struct Expected
    {
        const char* id;
        float value;
    };
    // The child of another type is dropped, so "range" takes its default.
    for (const auto& [id, value] : { Expected { "threshold", -10.0f }, { "range", 60.0f }, { "release", 300.0f }, { "hold", 7.0f } })
    {
        SCOPED_TRACE (id);
        EXPECT_FLOAT_EQ (first.apvts.getRawParameterValue (id)->load(), value);
        EXPECT_FLOAT_EQ (second.apvts.getRawParameterValue (id)->load(), value);
    }
    EXPECT_TRUE (juce::ValueTree::readFromData (saved.getData(), saved.getSize()).isEquivalentTo (first.apvts.copyState()));
    EXPECT_TRUE (second.apvts.copyState().isEquivalentTo (first.apvts.copyState()));
}
