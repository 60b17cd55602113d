// Open walks over a table that entries may leave during the walk. A walk record has Pos (the
// entry to hand back next, null at the end) and WPrev/WNext, which link it into its thread's
// list of open walks for its lifetime; erasing an entry moves every walk standing on it to the
// next entry first. Only the main thread changes the tables, so only its walks are ever
// moved; other threads keep lists of their own and need no lock.
#pragma once

// Puts Walk at the head of the list Head.
template <class W> inline void KUWalkLink(W *&Head, W *Walk)
{
  Walk->WPrev = nullptr;
  Walk->WNext = Head;
  if (Head != nullptr)
    Head->WPrev = Walk;
  Head = Walk;
}

// Takes Walk out of the list Head.
template <class W> inline void KUWalkUnlink(W *&Head, W *Walk)
{
  if (Walk->WPrev != nullptr)
    Walk->WPrev->WNext = Walk->WNext;
  else if (Head == Walk)
    Head = Walk->WNext;
  if (Walk->WNext != nullptr)
    Walk->WNext->WPrev = Walk->WPrev;
}

// Moves every walk of the list Head that stands on Entry to Next (null ends them).
template <class W> inline void KUWalkMove(W *Head, const void *Entry, void *Next)
{
  for (W *Walk = Head; Walk != nullptr; Walk = Walk->WNext)
    if (Walk->Pos == Entry)
      Walk->Pos = Next;
}
