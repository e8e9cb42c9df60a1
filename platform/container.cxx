/*
 * Keeps an ordered array of untyped pointers with one cursor index beside it. The base class edits
 * by position and corrects the cursor so that it goes on naming the same entry, while the list
 * class moves the cursor and edits at it. An index at or past the size, CONTAINER_ENTRY_NOTFOUND
 * included, means that there is no current entry. The objects behind the pointers are not deleted
 * here; they stay with the caller.
 */
#include <inet/platform/container.hxx>

namespace inet
{
Container::Container() : mnCur(CONTAINER_ENTRY_NOTFOUND) {}

Container::Container(const Container& r) : maItems(r.maItems), mnCur(r.mnCur) {}

Container& Container::operator=(const Container& r)
{
    maItems = r.maItems;
    mnCur = r.mnCur;
    return *this;
}

Container::~Container() = default;

void Container::Insert(void* p, size_t nPos)
{
    if (nPos >= maItems.size())
    {
        maItems.push_back(p);
        return;
    }
    maItems.insert(maItems.begin() + static_cast<std::ptrdiff_t>(nPos), p);
    // An entry inserted at or before the cursor pushes the current one up: with the cursor at 2,
    // inserting at 1 makes it 3.
    if (mnCur != CONTAINER_ENTRY_NOTFOUND && mnCur >= nPos)
        ++mnCur;
}

void* Container::Remove(size_t nPos)
{
    if (nPos >= maItems.size())
        return nullptr;
    void* p = maItems[nPos];
    maItems.erase(maItems.begin() + static_cast<std::ptrdiff_t>(nPos));
    if (mnCur != CONTAINER_ENTRY_NOTFOUND)
    {
        // A cursor behind the gap moves down with its entry. On the removed entry it keeps its
        // index and so names the successor, or nothing if that was the last.
        if (mnCur > nPos)
            --mnCur;
        if (mnCur >= maItems.size())
            mnCur = CONTAINER_ENTRY_NOTFOUND;
    }
    return p;
}

void* Container::Remove(void* p)
{
    size_t nPos = GetPos(p);
    return nPos == CONTAINER_ENTRY_NOTFOUND ? nullptr : Remove(nPos);
}

void* Container::Replace(void* p, size_t nPos)
{
    if (nPos >= maItems.size())
        return nullptr;
    void* pOld = maItems[nPos];
    maItems[nPos] = p;
    return pOld;
}

void* Container::GetObject(size_t nPos) const
{
    return nPos < maItems.size() ? maItems[nPos] : nullptr;
}

size_t Container::GetPos(const void* p) const
{
    // Linear search; of duplicates the first is found.
    for (size_t i = 0; i < maItems.size(); ++i)
        if (maItems[i] == p)
            return i;
    return CONTAINER_ENTRY_NOTFOUND;
}

void Container::Clear()
{
    maItems.clear();
    mnCur = CONTAINER_ENTRY_NOTFOUND;
}

List::List() = default;

void* List::First()
{
    mnCur = maItems.empty() ? CONTAINER_ENTRY_NOTFOUND : 0;
    return GetCurObject();
}

void* List::Last()
{
    mnCur = maItems.empty() ? CONTAINER_ENTRY_NOTFOUND : maItems.size() - 1;
    return GetCurObject();
}

void* List::Next()
{
    // Stepping past the last entry unsets the cursor, and further calls return null until it is
    // set again, as by First.
    if (mnCur != CONTAINER_ENTRY_NOTFOUND)
        mnCur = mnCur + 1 < maItems.size() ? mnCur + 1 : CONTAINER_ENTRY_NOTFOUND;
    return GetCurObject();
}

void* List::Prev()
{
    if (mnCur != CONTAINER_ENTRY_NOTFOUND)
        mnCur = mnCur > 0 ? mnCur - 1 : CONTAINER_ENTRY_NOTFOUND;
    return GetCurObject();
}

void* List::Seek(size_t nPos)
{
    mnCur = nPos < maItems.size() ? nPos : CONTAINER_ENTRY_NOTFOUND;
    return GetCurObject();
}

void* List::GetCurObject() const
{
    return mnCur < maItems.size() ? maItems[mnCur] : nullptr;
}

size_t List::GetCurPos() const
{
    return mnCur < maItems.size() ? mnCur : CONTAINER_ENTRY_NOTFOUND;
}

void List::InsertAtCursor(void* p)
{
    if (mnCur < maItems.size())
    {
        size_t nPos = mnCur;
        Container::Insert(p, nPos);
        // Insert moved the cursor up with the old entry; put it back so that the new one is
        // current.
        mnCur = nPos;
    }
    else
    {
        maItems.push_back(p);
        mnCur = maItems.size() - 1;
    }
}

void* List::Remove()
{
    if (mnCur >= maItems.size())
        return nullptr;
    size_t nPos = mnCur;
    void* p = maItems[nPos];
    maItems.erase(maItems.begin() + static_cast<std::ptrdiff_t>(nPos));
    mnCur = nPos < maItems.size() ? nPos : CONTAINER_ENTRY_NOTFOUND;
    return p;
}

} // namespace inet
