// The routing labels of qel::CValueListAudio ("audio-routing-labels"), made from the routing values
// alone so that every mode can be checked on its own.
#include "UI/CValueListAudio.h"
#include "UI/ValueTexts.h"

namespace qel {

namespace {

constexpr const char* kTextMidOpen = "m(";
constexpr const char* kTextSideOpen = "s(";
constexpr const char* kTextPairJoin = " & ";
constexpr const char* kTextSidechainOpen = ":sc(";
constexpr const char* kTextSuperOpen = "[SUP]";
constexpr const char* kTextSuperClose = "[/SUP]";

struct TPairRole {
    int32_t mid = -1;
    int32_t side = -1;
};

// Lookup tables made once from the routing values, so that the label loop can ask per channel. The
// order in the constructor matters: the pair and side-chain steps call hasInputs, which reads the
// table the first loop fills. It keeps a reference to the input, which must outlive it.
class CRouting {
public:
    explicit CRouting(const TRoutingLabelInput& in) : input(in) {
        const int32_t names = input.inputNames.size();
        const int32_t routed = input.inRouting.size() < names ? input.inRouting.size() : names;
        for (int32_t i = 0; i < routed; ++i) {
            const int32_t r = input.inRouting[i];
            // Turns the routing round, from input to channel into channel to inputs, and from
            // 1-based to 0-based. With inRouting {1, 1, 0, 2}, channel 0 gets inputs 0 and 1,
            // channel 1 gets input 3, and input 2 is left out.
            if (r > 0) inputsOf.findOrInsert(r - 1)->value.add(i);
        }
        CTreeMap<int32_t, CArray<int32_t>> pairGroups;
        for (int32_t j = 0; j < input.msPairs.size(); ++j) {
            const int32_t v = input.msPairs[j];
            if (v > 0 && hasInputs(j)) pairGroups.findOrInsert(v - 1)->value.add(j);
        }
        for (auto& group : pairGroups) {
            // A pair needs exactly two channels that have inputs. Channels were added in rising
            // order, so the lower one is the mid: msPairs {0, 1, 1} makes channel 1 mid and
            // channel 2 side. If channel 2 had no inputs, channel 1 would get a plain label.
            if (group.value.size() != 2) continue;
            const TPairRole role{group.value[0], group.value[1]};
            roles.findOrInsert(role.mid)->value = role;
            roles.findOrInsert(role.side)->value = role;
        }
        for (int32_t j = 0; j < input.sidechain.size(); ++j) {
            const int32_t v = input.sidechain[j];
            // Unlike the two lists above, these values are 0-based, and a channel naming itself
            // has no side chain. Whether the source has inputs is left to the label loop.
            if (v >= 0 && v != j && hasInputs(j)) sidechainSource.findOrInsert(j)->value = v;
        }
    }

    bool hasInputs(int32_t channel) const { return inputsOf.contains(channel); }
    bool isMuted(int32_t channel) const { return channel < input.muted.size() && input.muted[channel] != 0; }
    // Call only after hasInputs(channel) was true: the node is dereferenced without a check.
    const CArray<int32_t>& inputs(int32_t channel) const { return inputsOf.find(channel)->value; }
    bool inCurrentGroup(int32_t group) const { return group == input.currentGroup || input.showAllGroups; }

    // The names of a channel's inputs joined by "+".
    CString inputText(int32_t channel) const {
        CString text;
        const auto* node = inputsOf.find(channel);
        if (!node) return text;
        for (int32_t k = 0; k < node->value.size(); ++k) {
            if (k > 0) text += "+";
            const int32_t index = node->value[k];
            text += index < input.inputNames.size() ? *input.inputNames[index] : CString(kTextUnknownName);
        }
        return text;
    }

    const TPairRole* roleOf(int32_t channel) const {
        const auto* node = roles.find(channel);
        return node ? &node->value : nullptr;
    }
    const int32_t* sidechainOf(int32_t channel) const {
        const auto* node = sidechainSource.find(channel);
        return node ? &node->value : nullptr;
    }

    const TRoutingLabelInput& input;

private:
    CTreeMap<int32_t, CArray<int32_t>> inputsOf;
    CTreeMap<int32_t, TPairRole> roles;
    CTreeMap<int32_t, int32_t> sidechainSource;
};

} // namespace

// Appends to items and does not clear them. Modes 0 to 3 add at most one item per channel, mode 6
// exactly one, while modes 4 and 5 only collect groups in the loop and add their items after it.
void buildRoutingLabels(const TRoutingLabelInput& input, int32_t mode, CArray<CString*>& items) {
    const CRouting routing(input);
    const int32_t channels = input.grouping.size();

    if (mode == 6) {
        for (int32_t c = 0; c < channels; ++c) {
            const int32_t group = input.grouping[c];
            // A channel that is not shown still adds "-1", which keeps the item index equal to the
            // channel index.
            const bool shown = !routing.isMuted(c) && routing.inCurrentGroup(group) && routing.hasInputs(c);
            items.add(CString::fromInt(shown ? group : -1));
        }
        return;
    }

    const bool perGroup = mode == 4 || mode == 5;
    CTreeMap<int32_t, int32_t> seenGroups; // group -> channels with a label
    for (int32_t c = 0; c < channels; ++c) {
        if (routing.isMuted(c)) continue;
        const int32_t group = input.grouping[c];
        if (perGroup) {
            // Entered before the channel's label is known, so mode 4 also lists a group whose
            // unmuted channels have no inputs. Mode 5 drops such a group by its zero count.
            seenGroups.findOrInsert(group);
        } else if (!routing.inCurrentGroup(group)) {
            continue;
        }

        if (mode == 2 || mode == 3) {
            if (!routing.hasInputs(c)) continue;
            // Several inputs on one channel are represented by the one with the lowest index.
            const CString& name = *input.inputNames[routing.inputs(c)[0]];
            items.add(mode == 2 ? name : name + ";" + channelText(c));
            continue;
        }

        CString label;
        bool several = false;
        // Both channels of a pair show the whole pair, mid first, and differ only in the opening:
        // "m(A & B)" and "s(A & B)". A pair label takes precedence over the channel's own input
        // list.
        if (const TPairRole* role = routing.roleOf(c)) {
            label = role->mid == c ? kTextMidOpen : kTextSideOpen;
            label += routing.inputText(role->mid);
            label += kTextPairJoin;
            label += routing.inputText(role->side);
            label += ")";
        } else if (routing.hasInputs(c)) {
            label = routing.inputText(c);
            several = routing.inputs(c).size() > 1;
        }
        if (label.isEmpty()) continue;

        if (mode == 0) {
            // Brackets keep a joined list together in front of the side chain: inputs A and B with
            // a side chain from C begin "(A+B):sc(C)", a single input "A:sc(C)".
            CString item = several ? "(" + label + ")" : label;
            const int32_t* source = routing.sidechainOf(c);
            if (source && routing.hasInputs(*source)) {
                item += kTextSidechainOpen;
                item += routing.inputText(*source);
                item += ")";
            }
            item += kTextSuperOpen;
            item += channelText(c);
            item += kTextSuperClose;
            items.add(item);
        } else if (mode == 1) {
            items.add(channelText(c));
        } else if (mode == 5) {
            ++seenGroups.findOrInsert(group)->value;
        }
    }

    if (!perGroup) return;
    for (const auto& seen : seenGroups) {
        if (mode == 5 && seen.value == 0) continue;
        CString text;
        if (const auto* color = input.groupColors.find(seen.key)) {
            text = color->value;
            text += " ";
        }
        const auto* name = input.groupNames.find(seen.key);
        text += name ? name->value : CString(kTextUnknownName);
        text += ";";
        // Group numbers are 0-based in the input and 1-based in the text: group 0 named "Drums"
        // without a colour gives "Drums;1".
        text += CString::fromInt(seen.key + 1);
        // The current group cannot be chosen again.
        items.add(seen.key == input.currentGroup ? CValueList::formatTitle(text, false) : text);
    }
}

} // namespace qel
