// Tm2d: handing the timing sequence over as a list the caller releases.
#include "board.h"
#include "grabber/tm2d.h"
#include "sdk_call.h"

using namespace zrsim;

// Copies the board's timing sequence out as a singly linked list of Tm2TSInterval nodes, which the
// caller hands back to Tm2TSSequenceFree, and fills in whichever summary counts the caller asked
// for. All nodes sit in one array, each linking to the next. The array is recorded with
// VirtualSystem so that the free call can tell a list head it handed out from any other pointer.
extern "C" ZRStatus Tm2TSSequenceGet(KxBoard board, std::uint32_t sequence, Tm2TSInterval** head,
                                     std::uint32_t* intervalCount, std::uint32_t* shootCount,
                                     std::uint32_t* resetCount, double* periodMs, std::uint32_t* repeats)
{
    // The head is cleared before anything else, so a call that fails leaves the caller holding
    // null rather than an old value.
    if (head)
        *head = nullptr;
    return boardCall("Tm2TSSequenceGet", board, [&](Board& b) -> Outcome {
        if (!head)
            return fail(ZR_ERR_ARGUMENT, "the list head pointer is null");
        if (sequence != TM2_SEQUENCE_MAIN)
            return fail(ZR_ERR_ARGUMENT, "sequence " + std::to_string(sequence) + " does not exist (only 0)");
        const CameraMode& m = b.mode();
        // One block for the whole list, so that releasing it cannot half-fail.
        auto* nodes = new Tm2TSInterval[m.sequence.size()];
        // Node i links to node i+1 and the last node links to null. With three intervals the list
        // is nodes[0] to nodes[1] to nodes[2] to null.
        for (std::size_t i = 0; i < m.sequence.size(); ++i)
            nodes[i] = Tm2TSInterval{i + 1 < m.sequence.size() ? &nodes[i + 1] : nullptr, m.sequence[i].ms,
                                     m.sequence[i].kind};
        // The array is recorded before the head is handed out, so Tm2TSSequenceFree accepts
        // exactly this pointer.
        VirtualSystem::instance().addSequenceList(nodes);
        *head = nodes;
        if (intervalCount)
            *intervalCount = std::uint32_t(m.sequence.size());
        if (shootCount)
            *shootCount = m.shootCount();
        if (resetCount)
            *resetCount = m.resetCount();
        if (periodMs)
            *periodMs = m.periodMs();
        if (repeats)
            *repeats = m.circular;
        return {};
    });
}

extern "C" ZRStatus Tm2TSSequenceFree(Tm2TSInterval* head)
{
    return sdkCall("Tm2TSSequenceFree", [&]() -> Outcome {
        // Null is a no-op. A pointer that was never recorded, or was freed already, is refused
        // rather than deleted, because delete[] is only valid on the array's start.
        if (!head)
            return {};
        if (!VirtualSystem::instance().removeSequenceList(head))
            return fail(ZR_ERR_ARGUMENT, "not the head of a sequence list from Tm2TSSequenceGet "
                                         "(freed already?); left untouched");
        delete[] head;
        return {};
    });
}
