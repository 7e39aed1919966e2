#pragma once
// A sequence kept in blocks of a few hundred elements: indexing is a short
// binary search, and an insert anywhere moves one block, not the whole
// table. The main table takes a new alarm at any place of a sorted order,
// tens of thousands of times over a table of a hundred thousand rows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

template <typename T> class TBlockList {
public:
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    const T& operator[](size_t i) const
    {
        const size_t b = BlockOf(i);
        return m_blocks[b][i - m_starts[b]];
    }
    T& operator[](size_t i)
    {
        const size_t b = BlockOf(i);
        return m_blocks[b][i - m_starts[b]];
    }
    T& back() { return m_blocks.back().back(); }
    const T& back() const { return m_blocks.back().back(); }

    void clear()
    {
        m_blocks.clear();
        m_starts.clear();
        m_size = 0;
        m_uniform = true;
    }

    // Appending fills blocks to kBlock and keeps indexing a division.
    void push_back(const T& value) { emplace_back() = value; }
    // A new last element, value-initialised, to be filled in place.
    T& emplace_back()
    {
        if (m_blocks.empty() || m_blocks.back().size() >= kBlock) {
            if (!m_blocks.empty() && m_blocks.back().size() != kBlock)
                m_uniform = false;
            m_blocks.emplace_back().reserve(kBlock);
            m_starts.push_back(m_size);
        }
        ++m_size;
        return m_blocks.back().emplace_back();
    }

    void pop_back()
    {
        m_blocks.back().pop_back();
        --m_size;
        if (m_blocks.back().empty()) {
            m_blocks.pop_back();
            m_starts.pop_back();
        }
    }

    void insert(size_t pos, const T& value)
    {
        if (pos == m_size) {
            push_back(value);
            return;
        }
        const size_t b = BlockOf(pos);
        std::vector<T>& block = m_blocks[b];
        block.insert(block.begin() + std::ptrdiff_t(pos - m_starts[b]), value);
        ++m_size;
        for (size_t k = b + 1; k < m_starts.size(); ++k)
            ++m_starts[k];
        m_uniform = false;
        if (block.size() >= 2 * kBlock) {
            std::vector<T> tail(block.begin() + kBlock, block.end());
            block.resize(kBlock);
            m_blocks.insert(m_blocks.begin() + std::ptrdiff_t(b + 1), std::move(tail));
            m_starts.insert(m_starts.begin() + std::ptrdiff_t(b + 1), m_starts[b] + kBlock);
        }
    }

    // Replaces the contents, in the given order.
    void assign(std::vector<T>&& values)
    {
        clear();
        for (const T& v : values)
            push_back(v);
    }

    // The new element i is the old element order[i]; order is a permutation.
    void Reorder(const std::vector<uint32_t>& order)
    {
        std::vector<T> old;
        old.reserve(m_size);
        ForEach([&](const T& v) { old.push_back(v); });
        clear();
        // The old places are visited at random: ask for them a little early.
        constexpr size_t kAhead = 16;
        for (size_t i = 0; i < order.size(); ++i) {
            if (i + kAhead < order.size())
                __builtin_prefetch(&old[order[i + kAhead]]);
            push_back(old[order[i]]);
        }
    }

    // The first position whose element comes after value by less, as
    // std::upper_bound: the blocks by their first elements, then one block.
    template <typename Less> size_t UpperBound(const T& value, Less less) const
    {
        const auto block = std::upper_bound(m_blocks.begin(), m_blocks.end(), value,
            [&](const T& v, const std::vector<T>& b) { return less(v, b.front()); });
        if (block == m_blocks.begin())
            return 0;
        const size_t b = size_t(block - m_blocks.begin()) - 1;
        const std::vector<T>& in = m_blocks[b];
        return m_starts[b] + size_t(std::upper_bound(in.begin(), in.end(), value, less) - in.begin());
    }

    template <typename F> void ForEach(F f) const
    {
        for (const std::vector<T>& block : m_blocks)
            for (const T& v : block)
                f(v);
    }

    // As ForEach, and ahead(element) with the element `distance` places
    // further on, for a caller that prefetches what it will visit.
    template <typename F, typename Ahead> void ForEach(F f, size_t distance, Ahead ahead) const
    {
        size_t aheadBlock = 0, aheadAt = 0;
        auto step = [&] {
            if (aheadBlock < m_blocks.size() && ++aheadAt == m_blocks[aheadBlock].size()) {
                ++aheadBlock;
                aheadAt = 0;
            }
        };
        for (size_t k = 0; k < distance; ++k)
            step();
        for (const std::vector<T>& block : m_blocks) {
            for (const T& v : block) {
                if (aheadBlock < m_blocks.size())
                    ahead(m_blocks[aheadBlock][aheadAt]);
                step();
                f(v);
            }
        }
    }

private:
    static constexpr size_t kBlock = 256;

    size_t BlockOf(size_t i) const
    {
        if (m_uniform)
            return i / kBlock;
        return size_t(std::upper_bound(m_starts.begin(), m_starts.end(), i) - m_starts.begin()) - 1;
    }

    std::vector<std::vector<T>> m_blocks; // none empty
    std::vector<size_t> m_starts; // index of each block's first element
    size_t m_size = 0;
    bool m_uniform = true; // every block but the last holds kBlock elements
};
