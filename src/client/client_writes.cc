// Writes by name: every value encoded first (a value that does not fit its type is refused before
// anything is sent), then all of them in one combined write; a value given in part is written as
// the parts it gives, each by its own handle.
#include <oxqel/error_codes.h>

#include "client/client_core.h"
#include "client/combined_requests.h"
#include "client/value_codec.h"
#include "oxqel/internal/base_types.h"

namespace oxqel {

namespace {

// One write of a pair: its whole value, or one of its parts.
struct Piece {
    size_t pair;
    std::string name;  // the name written: the pair's, or the pair's followed by the part's path
    std::string bytes;
    std::shared_ptr<const NameInfo> info;
    uint32_t result = 0;
};

}  // namespace

std::vector<Status> ClientCore::WriteValues(
    const std::vector<std::pair<std::string, Value>>& values, std::vector<Value>* written,
    bool retried) {
    std::vector<Status> out(values.size());
    if (written) written->assign(values.size(), Value());
    std::vector<std::string> list;
    list.reserve(values.size());
    for (const auto& [name, value] : values) list.push_back(name);
    auto infos = Resolve(list);

    std::shared_ptr<const TypeTable> types;
    std::vector<Piece> pieces;
    std::vector<std::string> partNames;
    std::vector<size_t> partPieces;
    for (size_t i = 0; i < values.size(); ++i) {
        if (!infos[i].ok()) {
            out[i] = infos[i].status();
            continue;
        }
        const NameInfo& info = **infos[i];
        const TypeTable* t = &EmptyTypeTable();
        if (!info.type->base) {
            if (!types) {
                auto got = TypesFor(info.Version());
                if (!got.ok()) {
                    out[i] = got.status();
                    continue;
                }
                types = *got;
            }
            t = types.get();
        }
        EncodedWrite e;
        if (Status s = EncodeValue(*t, info.type->name, false, info.size, values[i].second, &e);
            !s.ok()) {
            out[i] = s;
            continue;
        }
        if (e.whole)
            pieces.push_back(
                {i, values[i].first, std::string(e.whole->begin(), e.whole->end()), *infos[i]});
        for (EncodedWrite::Part& p : e.parts) {
            partNames.push_back(values[i].first + p.path);
            partPieces.push_back(pieces.size());
            pieces.push_back(
                {i, partNames.back(), std::string(p.bytes.begin(), p.bytes.end()), nullptr});
        }
        if (written) (*written)[i] = std::move(e.written);
    }
    // The parts by their own handles; a part without one fails its pair.
    auto partInfos = Resolve(partNames);
    for (size_t k = 0; k < partNames.size(); ++k) {
        Piece& piece = pieces[partPieces[k]];
        if (partInfos[k].ok()) {
            piece.info = *partInfos[k];
        } else {
            piece.result = partInfos[k].code();
        }
    }
    std::vector<SubWrite> subs;
    std::vector<size_t> subPieces;
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (!pieces[k].info || !out[pieces[k].pair].ok()) continue;
        subs.push_back({kQelIgSymValueByHandle, pieces[k].info->handle, pieces[k].bytes});
        subPieces.push_back(k);
    }
    if (subs.size() == 1) {
        subs[0].result = static_cast<uint32_t>(
            port->QelSyncWriteReq(target, subs[0].indexGroup, subs[0].indexOffset,
                                  static_cast<uint32_t>(subs[0].data.size()), subs[0].data.data()));
    } else if (!subs.empty()) {
        if (Status s = CombinedWrite(*port, target, &subs); !s.ok()) {
            for (SubWrite& sub : subs) sub.result = s.code();
        }
    }
    for (size_t j = 0; j < subs.size(); ++j) {
        pieces[subPieces[j]].result = subs[j].result;
        NoteServerGone(subs[j].result);
    }

    // A pair fails with its first piece that failed; a stale handle is taken anew once.
    std::vector<std::pair<std::string, Value>> again;
    std::vector<size_t> againAt;
    for (const Piece& piece : pieces) {
        Status& s = out[piece.pair];
        if (piece.result == 0 || !s.ok()) continue;
        if (!retried && piece.info && IsStale(piece.result)) {
            ForgetStale(piece.name, *piece.info, piece.result);
            if (againAt.empty() || againAt.back() != piece.pair) {
                again.push_back(values[piece.pair]);
                againAt.push_back(piece.pair);
            }
            continue;
        }
        s = piece.name == values[piece.pair].first ? Status(piece.result)
                                                   : Status(piece.result, "writing " + piece.name);
    }
    if (!again.empty()) {
        std::vector<Value> writtenAgain;
        std::vector<Status> retry = WriteValues(again, written ? &writtenAgain : nullptr, true);
        for (size_t r = 0; r < againAt.size(); ++r) {
            out[againAt[r]] = retry[r];
            if (written) (*written)[againAt[r]] = std::move(writtenAgain[r]);
        }
    }
    return out;
}

}  // namespace oxqel
