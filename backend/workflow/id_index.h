// File id -> row number. The engine service numbers its files 0, 1, 2, ... in order of discovery, so
// nearly every id fits a dense table of four bytes per id; an id far outside the ids seen so far (never
// from the engine service, but nothing stops a caller) goes to a hash instead, so a stray huge id cannot
// make the dense table grow to its size.
#pragma once

#include <QHash>
#include <QList>

#include <algorithm>

namespace recovery {

class IdIndex {
public:
    // Row of an id, -1 when the id has none.
    int find(int id) const
    {
        if (id >= 0 && id < dense_.size())
            return dense_[id];
        return sparse_.value(id, -1);
    }

    bool contains(int id) const { return find(id) >= 0; }

    void set(int id, int row)
    {
        if (id >= 0 && id < dense_.size()) {
            dense_[id] = row;
            return;
        }
        if (id >= 0 && qint64(id) < 2 * qint64(dense_.size()) + kDenseSlack) {
            // Grow by doubling: ids arrive one batch at a time, and a copy of the whole table per
            // batch would stall the batch that pays for it.
            if (id >= dense_.capacity())
                dense_.reserve(std::max<qsizetype>(qsizetype(id) + 1, 2 * dense_.capacity()));
            dense_.resize(qsizetype(id) + 1, -1);
            dense_[id] = row;
            return;
        }
        sparse_.insert(id, row);
    }

    void remove(int id)
    {
        if (id >= 0 && id < dense_.size())
            dense_[id] = -1;
        else
            sparse_.remove(id);
    }

    void clear()
    {
        dense_ = {};
        sparse_ = {};
    }

private:
    static constexpr qint64 kDenseSlack = 65536;
    QList<int> dense_;
    QHash<int, int> sparse_;
};

}  // namespace recovery
