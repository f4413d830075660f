/*
 * Tests BList by reading its public fields directly: a node chain from m_Head to m_Tail with
 * m_Count, plus an array m_Index of node pointers with m_Capacity that is kept in step when
 * m_UseIndex is set. ExpectConsistent is run after each group of changes and checks the chain, the
 * count, the tail and, when indexing is on, that each slot points to the node at that position.
 * The stress test mirrors every change in a std::vector so that contents and order can be compared
 * afterwards.
 */
#include "kx_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx_string.h"

namespace {

// Checks every structural promise a reader of the public fields relies on.
template <class T>
void ExpectConsistent(const BList<T>& list)
{
    u32 walked = 0;
    const typename BList<T>::Node* last = nullptr;
    // Walks the chain from the head; when indexing is on, slot N must be within capacity and hold
    // the Nth node.
    for (const auto* node = list.m_Head; node; node = node->m_Next) {
        if (list.m_UseIndex) {
            ASSERT_LT(walked, list.m_Capacity);
            ASSERT_EQ(list.m_Index[walked], node) << "slot " << walked;
        }
        last = node;
        ++walked;
    }
    ASSERT_EQ(walked, list.m_Count);
    ASSERT_EQ(list.m_Tail, last);
    // An empty list must have a null head; with indexing on, the array is also freed, so capacity
    // returns to 0 and the index to null.
    if (list.m_Count == 0) {
        ASSERT_EQ(list.m_Head, nullptr);
        if (list.m_UseIndex) {
            ASSERT_EQ(list.m_Capacity, 0u);
            ASSERT_EQ(list.m_Index, nullptr);
        }
    }
}

TEST(BList, ConstructorTurnsIndexOn)
{
    BList<int> list;
    EXPECT_EQ(list.m_UseIndex, 1);
    EXPECT_EQ(list.Count(), 0u);
    ExpectConsistent(list);
}

TEST(BList, ManyAppendsAndRemovalsKeepTheIndex)
{
    BList<u32> list;
    std::vector<u32> model;
    u32 capacityChanges = 0;
    u32 capacity = 0;
    for (u32 i = 0; i < 100000; ++i) {
        ASSERT_TRUE(list.Add(i));
        model.push_back(i);
        // Counts each change of capacity across 100000 appends, which bounds the number of
        // reallocations.
        if (list.m_Capacity != capacity) {
            ++capacityChanges;
            capacity = list.m_Capacity;
        }
    }
    ExpectConsistent(list);
    // Geometric growth: a handful of reallocations, not one per thousand appends.
    EXPECT_LE(capacityChanges, 20u);
    EXPECT_LE(list.m_Capacity, 2u * 100000u);

    // Remove from the front, the back and every seventh element in between.
    for (u32 step = 0; step < 2000; ++step) {
        // Cycles through three positions: step%3 == 0 takes the front, 1 takes the back, and 2
        // takes (step*7) % Count; the model erases the same position.
        u32 at = step % 3 == 0 ? 0 : step % 3 == 1 ? list.Count() - 1 : (step * 7) % list.Count();
        ASSERT_TRUE(list.Remove(at));
        model.erase(model.begin() + at);
    }
    ExpectConsistent(list);
    ASSERT_EQ(list.Count(), model.size());
    for (u32 i = 0; i < list.Count(); ++i)
        ASSERT_EQ(list.Get(i), model[i]);
    // Samples every 997th slot and checks that the index still points at the node holding the
    // model's value.
    for (u32 i = 0; i < list.Count(); i += 997)
        ASSERT_EQ(list.m_Index[i]->m_Data, model[i]);

    // Appending after removals links after the current tail.
    list.Add(777777);
    EXPECT_EQ(list.Get(list.Count() - 1), 777777u);
    ExpectConsistent(list);
}

TEST(BList, RemovingTheLastElementsMovesTheTail)
{
    BList<int> list;
    list.Add(1);
    list.Add(2);
    EXPECT_TRUE(list.Remove(1));
    ExpectConsistent(list);
    list.Add(3);
    ExpectConsistent(list);
    EXPECT_EQ(list.Get(1), 3);
    // After adding 3 the count is 2, so position 2 is out of range and Remove returns false.
    EXPECT_FALSE(list.Remove(2));
    EXPECT_TRUE(list.Remove(0));
    EXPECT_TRUE(list.Remove(0));
    ExpectConsistent(list);  // empty: index freed, ends null
    list.Add(4);
    ExpectConsistent(list);
    EXPECT_EQ(list.Get(0), 4);
}

TEST(BList, ClearDestroysElementsAndFreesTheIndex)
{
    BList<BString> list;
    for (int i = 0; i < 50; ++i)
        list.Add(BString(u"a rather long file name that owns a heap buffer"));
    list.Clear();
    ExpectConsistent(list);
    list.Add(BString(u"again"));
    ExpectConsistent(list);
    EXPECT_EQ(list.Get(0).Length(), 5u);
}

TEST(BList, WithoutIndexReadsWalkAndClearKeepsTheArray)
{
    BList<int> list;
    list.Add(0);  // builds an index
    const u32 capacity = list.m_Capacity;
    // Indexing is switched off by hand: Clear then keeps the existing array and capacity, and
    // ExpectConsistent checks only the chain while Get and Remove work without the index.
    list.m_UseIndex = 0;
    list.Clear();
    EXPECT_EQ(list.m_Capacity, capacity);
    EXPECT_NE(list.m_Index, nullptr);
    for (int i = 0; i < 10; ++i)
        list.Add(i * 10);
    ExpectConsistent(list);
    EXPECT_EQ(list.Get(7), 70);
    EXPECT_TRUE(list.Remove(9));
    EXPECT_TRUE(list.Remove(0));
    ExpectConsistent(list);
    EXPECT_EQ(list.Get(0), 10);
}

TEST(BList, CopiesAreDeepAndMovesLeaveAnEmptyList)
{
    BList<BString> a;
    a.Add(BString(u"one"));
    a.Add(BString(u"two"));
    // The copy has its own elements, so assigning to b's first element leaves a unchanged.
    BList<BString> b(a);
    b.Get(0) = BString(u"changed");
    EXPECT_EQ(a.Get(0).Cmp(BString(u"one")), 0);
    ExpectConsistent(b);

    // The moved-from list must be empty and consistent; then copy-assignment and move-assignment
    // from an empty temporary are checked in turn.
    BList<BString> c(std::move(b));
    EXPECT_EQ(b.Count(), 0u);
    ExpectConsistent(b);
    ExpectConsistent(c);
    a = c;
    EXPECT_EQ(a.Get(0).Cmp(BString(u"changed")), 0);
    a = BList<BString>();
    ExpectConsistent(a);
}

}  // namespace
