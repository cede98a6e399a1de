/*
 * Wraps std::vector, std::list and std::map by private inheritance, so callers reach only what is
 * re-exported or defined here. GetAt checks its index and throws std::out_of_range; operator[],
 * InsertAt and RemoveAt do not check theirs. Removing an element does not delete what a stored
 * pointer points at, so that stays the owner's task.
 */
#pragma once
// The engine's containers: a growable array, a pointer list and a sorted map.

#include "ZipException.h"

#include <algorithm>
#include <cstddef>
#include <list>
#include <map>
#include <vector>

template <class T>
class CZipArray : private std::vector<T> {
    using Base = std::vector<T>;

public:
    typedef int (*CompareFunction)(const void* first, const void* second);

    using Base::begin;
    using Base::end;
    using Base::size;
    using Base::empty;
    using Base::reserve;
    using Base::capacity;
    using Base::data;
    using Base::clear;
    using Base::operator[];

    std::size_t GetSize() const { return Base::size(); }
    std::size_t GetCount() const { return Base::size(); }

    // The last valid index. An empty array has none and throws, since size() - 1 would wrap to the
    // largest std::size_t.
    std::size_t GetUpperBound() const
    {
        if (Base::empty())
            CZipException::Throw(CZipException::noBounds);
        return Base::size() - 1;
    }

    std::size_t Add(const T& value)
    {
        Base::push_back(value);
        return Base::size() - 1;
    }

    // An index equal to GetSize() appends; a larger one is undefined behaviour.
    void InsertAt(std::size_t index, const T& value) { Base::insert(Base::begin() + std::ptrdiff_t(index), value); }
    void RemoveAt(std::size_t index) { Base::erase(Base::begin() + std::ptrdiff_t(index)); }
    void RemoveAll() { Base::clear(); }
    T& GetAt(std::size_t index) { return Base::at(index); }
    const T& GetAt(std::size_t index) const { return Base::at(index); }

    // The comparison gets pointers to elements, as with qsort, so an array of pointers hands it
    // pointers to pointers. It must be a consistent strict order, and equal elements may change
    // places because std::sort is not stable.
    void Sort(CompareFunction compare)
    {
        std::sort(Base::begin(), Base::end(), [compare](const T& a, const T& b) { return compare(&a, &b) < 0; });
    }

    void Sort(bool ascending)
    {
        if (ascending)
            std::sort(Base::begin(), Base::end());
        else
            std::sort(Base::begin(), Base::end(), [](const T& a, const T& b) { return b < a; });
    }
};

template <class T>
class CZipPtrList : private std::list<T> {
    using Base = std::list<T>;

public:
    using iterator = typename Base::iterator;
    using Base::begin;
    using Base::end;
    using Base::size;
    using Base::empty;

    iterator Find(T value) { return std::find(Base::begin(), Base::end(), value); }
    bool IteratorValid(const iterator& position) const { return position != Base::end(); }
    // The position must not be end(). It has already moved on when the value is returned, so the
    // element just returned can be removed without spoiling the walk.
    T GetNext(iterator& position) { return *position++; }
    void AddTail(T value) { Base::push_back(value); }
    void RemoveAt(iterator position) { Base::erase(position); }
    void RemoveAll() { Base::clear(); }
    std::size_t GetCount() const { return Base::size(); }
};

template <class K, class V>
class CZipMap : private std::map<K, V> {
    using Base = std::map<K, V>;

public:
    using Base::begin;
    using Base::end;
    using Base::size;
    using Base::empty;

    // Leaves value untouched when the key is absent, and unlike operator[] inserts nothing.
    bool Lookup(const K& key, V& value) const
    {
        auto it = Base::find(key);
        if (it == Base::end())
            return false;
        value = it->second;
        return true;
    }
    void SetAt(const K& key, const V& value) { (*this)[key] = value; }
    bool RemoveKey(const K& key) { return Base::erase(key) > 0; }
    void RemoveAll() { Base::clear(); }
    std::size_t GetCount() const { return Base::size(); }
    V& operator[](const K& key) { return Base::operator[](key); }
};
