// Container, List: ordered lists of pointers. They do not own what they hold.
// Not locked: one thread at a time per object.
#pragma once

#include <inet/export.hxx>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace inet
{
constexpr size_t CONTAINER_APPEND = SIZE_MAX;
constexpr size_t CONTAINER_ENTRY_NOTFOUND = SIZE_MAX;

// The ordered list of void pointers under List: inserting, removing and
// finding by position or pointer. Holds the pointers only; whoever put an
// object in deletes it.
class INET_API Container
{
public:
    Container();
    Container(const Container&);
    Container& operator=(const Container&);
    virtual ~Container();

    // Inserts before nPos; a position past the end (or CONTAINER_APPEND) appends.
    void Insert(void* p, size_t nPos = CONTAINER_APPEND);
    void* Remove(size_t nPos);           // the removed pointer, null when out of range
    void* Remove(void* p);               // first occurrence; null when absent
    void* Replace(void* p, size_t nPos); // the old pointer, null when out of range
    void* GetObject(size_t nPos) const;  // null when out of range
    size_t GetPos(const void* p) const;  // CONTAINER_ENTRY_NOTFOUND when absent
    size_t Count() const { return maItems.size(); }
    void Clear();

protected:
    std::vector<void*> maItems;
    size_t mnCur; // cursor for List; CONTAINER_ENTRY_NOTFOUND when none
};

// A Container with a cursor. First/Last/Next/Prev/Seek move it and return the
// object there (null when it leaves the list). Removing the current object
// moves the cursor to its successor.
class INET_API List : public Container
{
public:
    List();

    void* First();
    void* Last();
    void* Next();
    void* Prev();
    void* Seek(size_t nPos);
    void* GetCurObject() const;
    size_t GetCurPos() const; // CONTAINER_ENTRY_NOTFOUND when none
    // Insert(p, nPos) as in Container (appends by default). InsertAtCursor puts
    // p before the current object (appends when there is none); the cursor
    // moves to it.
    void InsertAtCursor(void* p);
    void* Remove(); // removes the current object
    using Container::Remove;
};

} // namespace inet
