# SPDX-License-Identifier: MIT
"""Build the four web fonts that the launcher's built-in pages load.

Fontsource ships every typeface as per-script slices (latin, latin-ext,
cyrillic, ...). The launcher serves its pages from memory with no unicode-range
juggling, so each face is stitched back into a single file holding all the
slices we need, then written in the flavour its file name asks for.

Usage: python3 tools/fonts/build_fonts.py --modules tools/fonts/node_modules --out DIR
"""

import argparse
import heapq
import os
import sys
import tempfile

try:
    from fontTools.ttLib import TTFont, newTable
    from fontTools.ttLib.tables import otTables as ot
    from fontTools.ttLib.tables.otBase import BaseTable, ValueRecord
    from fontTools.ttLib.tables._c_m_a_p import cmap_classes
    from fontTools.otlLib.builder import buildPairPosGlyphsSubtable
    from fontTools.varLib.builder import buildVarIdxMap
    from fontTools.varLib.varStore import OnlineVarStoreBuilder
    import brotli  # noqa: F401  (woff2 output needs it; fail early, not at save time)
except ImportError as exc:
    # Debian's python3-fonttools lives in the system interpreter; a pyenv or
    # venv python3 earlier in PATH does not see it, so hand over once.
    system = "/usr/bin/python3"
    if (os.environ.get("TELVO_FONTS_REEXEC") != "1"
            and os.access(system, os.X_OK)
            and os.path.realpath(sys.executable) != os.path.realpath(system)):
        os.environ["TELVO_FONTS_REEXEC"] = "1"
        os.execv(system, [system, os.path.abspath(__file__)] + sys.argv[1:])
    sys.exit(f"build_fonts: {exc}: install Debian's python3-fonttools and python3-brotli")


SUBSETS_ALL = ["latin", "latin-ext", "cyrillic", "cyrillic-ext"]

# What the pages ask for. Weights are (min, max); a static face has min == max.
# "ext" is the slice wrapper read: the static Cormorant SC package also ships
# zlib .woff slices, and we read those because its .woff2 slices use the glyf
# overlap bitmap that older fontTools releases (Debian 12 has 4.38) cannot
# decode. The variable packages ship .woff2 only, without that bitmap.
FACES = [
    dict(out="cinzel.woff", flavor="woff", package="@fontsource-variable/cinzel",
         family="Cinzel", stem="cinzel", style="wght-normal", ext="woff2", subsets=["latin", "latin-ext"],
         cyrillic=False, weights=(400, 900)),
    dict(out="csc.woff2", flavor="woff2", package="@fontsource/cormorant-sc",
         family="Cormorant SC", stem="cormorant-sc", style="700-normal", ext="woff", subsets=SUBSETS_ALL,
         cyrillic=True, weights=(700, 700)),
    dict(out="cg.woff2", flavor="woff2", package="@fontsource-variable/cormorant-garamond",
         family="Cormorant Garamond", stem="cormorant-garamond", style="wght-normal", ext="woff2", subsets=SUBSETS_ALL,
         cyrillic=True, weights=(300, 700)),
    dict(out="manrope.woff", flavor="woff", package="@fontsource-variable/manrope",
         family="Manrope", stem="manrope", style="wght-normal", ext="woff2", subsets=SUBSETS_ALL,
         cyrillic=True, weights=(200, 800)),
]

LATIN_LETTERS = [ord(c) for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"]
# Every letter of the Russian alphabet, Ё/ё included.
RUSSIAN_LETTERS = list(range(0x0410, 0x0450)) + [0x0401, 0x0451]
NO_VARIATION = 0xFFFFFFFF


class BuildError(Exception):
    pass


# ---------------------------------------------------------------------------
# Generic walking over the OpenType layout object tree.

def walk(obj, visit, seen=None):
    """Call visit(node) once for every layout object reachable from obj."""
    if seen is None:
        seen = set()
    stack = [obj]
    while stack:
        node = stack.pop()
        if id(node) in seen:
            continue
        seen.add(id(node))
        if isinstance(node, (list, tuple)):
            stack.extend(x for x in node if isinstance(x, (list, tuple, dict, BaseTable, ValueRecord)))
            continue
        if isinstance(node, dict):
            stack.extend(x for x in node.values() if isinstance(x, (list, tuple, dict, BaseTable, ValueRecord)))
            continue
        visit(node)
        for value in vars(node).values():
            if isinstance(value, (list, tuple, dict, BaseTable, ValueRecord)):
                stack.append(value)


def unwrap(subtable):
    return subtable.ExtSubTable if hasattr(subtable, "ExtSubTable") else subtable


# ---------------------------------------------------------------------------
# Glyph order.

def merged_glyph_order(fonts):
    """One order in which every slice's own order survives as a subsequence.

    The slices are cut from one master font and keep its relative order, so such
    an order exists; keeping it means every coverage table, which each slice
    wrote sorted by its own glyph ids, stays sorted in the merged font.
    """
    rank = {}
    succ = {}
    indeg = {}
    for fi, font in enumerate(fonts):
        order = font.getGlyphOrder()
        for pos, name in enumerate(order):
            rank.setdefault(name, (fi, pos))
            succ.setdefault(name, set())
            indeg.setdefault(name, 0)
        for a, b in zip(order, order[1:]):
            if b not in succ[a]:
                succ[a].add(b)
                indeg[b] += 1
    heap = [(rank[n], n) for n, d in indeg.items() if d == 0]
    heapq.heapify(heap)
    out = []
    while heap:
        _, name = heapq.heappop(heap)
        out.append(name)
        for nxt in succ[name]:
            indeg[nxt] -= 1
            if indeg[nxt] == 0:
                heapq.heappush(heap, (rank[nxt], nxt))
    if len(out) != len(indeg):
        raise BuildError("the slices disagree on glyph order; they do not come from one master font")
    if out[0] != ".notdef":
        raise BuildError("merged glyph order does not start with .notdef")
    return out


# ---------------------------------------------------------------------------
# Variation stores.

def region_supports(store, outer, axis_tags):
    """The region of every delta column of VarData[outer], as varLib wants it."""
    regions = store.VarRegionList.Region
    supports = []
    for ri in store.VarData[outer].VarRegionIndex:
        support = {}
        for tag, axis in zip(axis_tags, regions[ri].VarRegionAxis):
            if axis.PeakCoord != 0:
                support[tag] = (axis.StartCoord, axis.PeakCoord, axis.EndCoord)
        supports.append(support)
    return supports


class StoreMerger:
    """Copies delta sets from several variation stores into one new store."""

    def __init__(self, axis_tags):
        self.axis_tags = axis_tags
        self.builder = OnlineVarStoreBuilder(axis_tags)
        self.current = None

    def copy(self, store, var_idx):
        if var_idx == NO_VARIATION:
            return var_idx
        outer, inner = var_idx >> 16, var_idx & 0xFFFF
        supports = region_supports(store, outer, self.axis_tags)
        deltas = list(store.VarData[outer].Item[inner])
        # Columns whose region is the default location carry nothing.
        pairs = [(s, d) for s, d in zip(supports, deltas) if s]
        key = tuple(tuple(sorted(s.items())) for s, _ in pairs)
        if not pairs:
            key = ("zero",)
            pairs = [({self.axis_tags[0]: (0.0, 1.0, 1.0)}, 0)]
        if key != self.current:
            self.builder.setSupports([s for s, _ in pairs])
            self.current = key
        return self.builder.storeDeltas([d for _, d in pairs])

    def finish(self):
        return self.builder.finish()


def remap_devices(tables, store, merger):
    """Point every variation device in tables at the merged store."""
    done = {}

    def visit(node):
        if isinstance(node, ot.Device) and getattr(node, "DeltaFormat", 0) == 0x8000:
            old = (node.StartSize << 16) | node.EndSize
            if old not in done:
                done[old] = merger.copy(store, old)
            new = done[old]
            node.StartSize, node.EndSize = new >> 16, new & 0xFFFF

    seen = set()
    for table in tables:
        if table is not None:
            walk(table, visit, seen)


# ---------------------------------------------------------------------------
# Kerning that two slices both carry.

def value_is_zero(value):
    if value is None:
        return True
    return all(not v for v in vars(value).values())


def prune_shared_pairs(font, earlier_sets, glyph_map):
    """Drop kerning pairs an earlier slice already holds.

    Pair adjustments from separate lookups add up, so a pair present in two
    slices would otherwise be kerned twice. A slice keeps a pair exactly when it
    has both glyphs, which tells us where each pair also lives.
    """
    if "GPOS" not in font or font["GPOS"].table.LookupList is None:
        return 0

    def shared(a, b):
        return any(a in s and b in s for s in earlier_sets)

    dropped = 0
    all_glyphs = font.getGlyphOrder()
    for lookup in font["GPOS"].table.LookupList.Lookup:
        for si, raw in enumerate(lookup.SubTable):
            st = unwrap(raw)
            if st.LookupType == 1:
                if any(shared(g, g) for g in st.Coverage.glyphs):
                    raise BuildError("single adjustments on glyphs shared by two slices are not handled")
                continue
            if st.LookupType != 2:
                continue
            if st.Format == 1:
                keep_cov, keep_sets = [], []
                for first, pset in zip(st.Coverage.glyphs, st.PairSet):
                    records = [r for r in pset.PairValueRecord if not shared(first, r.SecondGlyph)]
                    dropped += len(pset.PairValueRecord) - len(records)
                    if records:
                        pset.PairValueRecord = records
                        pset.PairValueCount = len(records)
                        keep_cov.append(first)
                        keep_sets.append(pset)
                st.Coverage.glyphs = keep_cov
                st.PairSet = keep_sets
                st.PairSetCount = len(keep_sets)
                continue
            # Class kerning cannot leave out single pairs; flatten it into a
            # plain pair list when, and only when, it holds a shared pair.
            c1 = st.ClassDef1.classDefs if st.ClassDef1 else {}
            c2 = st.ClassDef2.classDefs if st.ClassDef2 else {}
            pairs = {}
            has_shared = False
            for first in st.Coverage.glyphs:
                row = st.Class1Record[c1.get(first, 0)].Class2Record
                for second in all_glyphs:
                    rec = row[c2.get(second, 0)]
                    v1, v2 = getattr(rec, "Value1", None), getattr(rec, "Value2", None)
                    if value_is_zero(v1) and value_is_zero(v2):
                        continue
                    if shared(first, second):
                        has_shared = True
                        dropped += 1
                        continue
                    pairs[(first, second)] = (v1, v2)
            if not has_shared:
                continue
            flat = buildPairPosGlyphsSubtable(pairs, glyph_map, st.ValueFormat1, st.ValueFormat2)
            if hasattr(raw, "ExtSubTable"):
                raw.ExtSubTable = flat
            else:
                lookup.SubTable[si] = flat
    return dropped


# ---------------------------------------------------------------------------
# Layout tables.

def script_langsys(table):
    """{script: {lang or None: LangSys}} of one slice."""
    out = {}
    if table.ScriptList is None:
        return out
    for rec in table.ScriptList.ScriptRecord:
        langs = {}
        if rec.Script.DefaultLangSys is not None:
            langs[None] = rec.Script.DefaultLangSys
        for lrec in rec.Script.LangSysRecord:
            langs[lrec.LangSysTag] = lrec.LangSys
        out[rec.ScriptTag] = langs
    return out


def merge_layout(tag, fonts, markset_offsets):
    tables = [f[tag].table if tag in f else None for f in fonts]
    if all(t is None for t in tables):
        return None
    lookups = []
    per_font = []  # (lookup offset, scripts, features)
    for fi, t in enumerate(tables):
        if t is None:
            per_font.append(None)
            continue
        if getattr(t, "FeatureVariations", None) is not None:
            raise BuildError(f"{tag} feature variations are not handled")
        offset = len(lookups)
        own = t.LookupList.Lookup if t.LookupList else []

        def shift(node, offset=offset):
            if type(node).__name__ in ("SubstLookupRecord", "PosLookupRecord"):
                node.LookupListIndex += offset

        seen = set()
        for lookup in own:
            walk(lookup, shift, seen)
            if lookup.LookupFlag & 0x0010:
                lookup.MarkFilteringSet += markset_offsets[fi]
            lookups.append(lookup)
        features = t.FeatureList.FeatureRecord if t.FeatureList else []
        per_font.append((offset, script_langsys(t), features))

    all_scripts = sorted({s for pf in per_font if pf for s in pf[1]})
    feature_index = {}
    feature_records = []
    script_records = []
    feature_params = {}

    def features_of(langsys, offset, features):
        if langsys.ReqFeatureIndex != 0xFFFF:
            raise BuildError(f"{tag} required features are not handled")
        for i in langsys.FeatureIndex:
            rec = features[i]
            if rec.Feature.FeatureParams is not None:
                feature_params.setdefault(rec.FeatureTag, rec.Feature.FeatureParams)
            yield rec.FeatureTag, [offset + x for x in rec.Feature.LookupListIndex]

    for script in all_scripts:
        langs = sorted({l for pf in per_font if pf for l in pf[1].get(script, {})},
                       key=lambda l: "" if l is None else l)
        built = {}
        for lang in langs:
            grouped = {}
            for pf in per_font:
                if pf is None:
                    continue
                offset, scripts, features = pf
                # A slice that lacks this script or language would be shaped
                # with its default; give the merged font the same behaviour.
                own = scripts.get(script) or scripts.get("DFLT") or {}
                langsys = own.get(lang) or own.get(None)
                if langsys is None:
                    continue
                for ftag, idx in features_of(langsys, offset, features):
                    grouped.setdefault(ftag, set()).update(idx)
            built[lang] = grouped
        script_records.append((script, built))

    # Features are shared between language systems when identical.
    for _, built in script_records:
        for grouped in built.values():
            for ftag, idx in grouped.items():
                key = (ftag, tuple(sorted(idx)))
                if key not in feature_index:
                    feature_index[key] = None
                    feature_records.append(key)
    feature_records.sort()
    for i, key in enumerate(feature_records):
        feature_index[key] = i

    new = type(tables[next(i for i, t in enumerate(tables) if t is not None)])()
    new.Version = 0x00010000
    new.LookupList = ot.LookupList()
    new.LookupList.Lookup = lookups
    new.LookupList.LookupCount = len(lookups)
    new.FeatureList = ot.FeatureList()
    new.FeatureList.FeatureRecord = []
    for ftag, idx in feature_records:
        rec = ot.FeatureRecord()
        rec.FeatureTag = ftag
        rec.Feature = ot.Feature()
        rec.Feature.FeatureParams = feature_params.get(ftag)
        rec.Feature.LookupListIndex = list(idx)
        rec.Feature.LookupCount = len(idx)
        new.FeatureList.FeatureRecord.append(rec)
    new.FeatureList.FeatureCount = len(new.FeatureList.FeatureRecord)
    new.ScriptList = ot.ScriptList()
    new.ScriptList.ScriptRecord = []

    def make_langsys(grouped, cls):
        ls = cls()
        ls.LookupOrder = None
        ls.ReqFeatureIndex = 0xFFFF
        ls.FeatureIndex = sorted(feature_index[(f, tuple(sorted(i)))] for f, i in grouped.items())
        ls.FeatureCount = len(ls.FeatureIndex)
        return ls

    for script, built in script_records:
        srec = ot.ScriptRecord()
        srec.ScriptTag = script
        srec.Script = ot.Script()
        srec.Script.DefaultLangSys = make_langsys(built[None], ot.DefaultLangSys) if None in built else None
        srec.Script.LangSysRecord = []
        for lang in sorted(l for l in built if l is not None):
            lrec = ot.LangSysRecord()
            lrec.LangSysTag = lang
            lrec.LangSys = make_langsys(built[lang], ot.LangSys)
            srec.Script.LangSysRecord.append(lrec)
        srec.Script.LangSysCount = len(srec.Script.LangSysRecord)
        new.ScriptList.ScriptRecord.append(srec)
    new.ScriptList.ScriptCount = len(new.ScriptList.ScriptRecord)

    table = newTable(tag)
    table.table = new
    return table


def merge_gdef(fonts, glyph_map, var_store):
    tables = [f["GDEF"].table if "GDEF" in f else None for f in fonts]
    present = [t for t in tables if t is not None]
    if not present:
        return None
    new = ot.GDEF()

    def union_classdef(attr):
        merged = {}
        for t in present:
            cd = getattr(t, attr, None)
            if cd is not None:
                for g, c in cd.classDefs.items():
                    merged.setdefault(g, c)
        if not merged:
            return None
        cd = ot.ClassDef()
        cd.classDefs = merged
        return cd

    def union_coverage_list(attr, items_attr, count_attr):
        merged = {}
        for t in present:
            lst = getattr(t, attr, None)
            if lst is not None:
                for g, item in zip(lst.Coverage.glyphs, getattr(lst, items_attr)):
                    merged.setdefault(g, item)
        if not merged:
            return None
        out = getattr(ot, attr)()
        out.Coverage = ot.Coverage()
        out.Coverage.glyphs = sorted(merged, key=glyph_map.__getitem__)
        setattr(out, items_attr, [merged[g] for g in out.Coverage.glyphs])
        setattr(out, count_attr, len(out.Coverage.glyphs))
        return out

    new.GlyphClassDef = union_classdef("GlyphClassDef")
    new.AttachList = union_coverage_list("AttachList", "AttachPoint", "GlyphCount")
    new.LigCaretList = union_coverage_list("LigCaretList", "LigGlyph", "LigGlyphCount")
    new.MarkAttachClassDef = union_classdef("MarkAttachClassDef")
    sets = []
    for t in present:
        if t.Version >= 0x00010002 and getattr(t, "MarkGlyphSetsDef", None) is not None:
            sets.extend(t.MarkGlyphSetsDef.Coverage)
    version = 0x00010000
    new.MarkGlyphSetsDef = None
    if sets:
        new.MarkGlyphSetsDef = ot.MarkGlyphSetsDef()
        new.MarkGlyphSetsDef.MarkSetTableFormat = 1
        new.MarkGlyphSetsDef.Coverage = sets
        new.MarkGlyphSetsDef.MarkSetCount = len(sets)
        version = 0x00010002
    new.VarStore = var_store
    if var_store is not None:
        version = 0x00010003
    new.Version = version
    table = newTable("GDEF")
    table.table = new
    return table


def check_sorted(font):
    """Binary searches in shapers need every coverage sorted by glyph id."""
    glyph_map = font.getReverseGlyphMap()
    problems = []

    def visit(node):
        if isinstance(node, ot.Coverage):
            ids = [glyph_map[g] for g in node.glyphs]
            if ids != sorted(ids) or len(set(ids)) != len(ids):
                problems.append("coverage")
        elif isinstance(node, ot.PairSet):
            ids = [glyph_map[r.SecondGlyph] for r in node.PairValueRecord]
            if ids != sorted(ids):
                problems.append("pair set")

    for tag in ("GSUB", "GPOS", "GDEF"):
        if tag in font:
            walk(font[tag].table, visit)
    if problems:
        raise BuildError(f"merged layout has {len(problems)} unsorted tables ({problems[0]}, ...)")


# ---------------------------------------------------------------------------
# Whole fonts.

def merge_slices(paths):
    fonts = [TTFont(p, lazy=False) for p in paths]
    base = fonts[0]
    upem = {f["head"].unitsPerEm for f in fonts}
    if len(upem) != 1:
        raise BuildError(f"slices disagree on units per em: {sorted(upem)}")
    variable = "fvar" in base
    if any(("fvar" in f) != variable for f in fonts):
        raise BuildError("some slices are variable and some are not")
    axis_tags = [a.axisTag for a in base["fvar"].axes] if variable else []
    if variable:
        for f in fonts[1:]:
            if [(a.axisTag, a.minValue, a.defaultValue, a.maxValue) for a in f["fvar"].axes] != \
               [(a.axisTag, a.minValue, a.defaultValue, a.maxValue) for a in base["fvar"].axes]:
                raise BuildError("slices disagree on their variation axes")
    if any("CFF " in f or "CFF2" in f for f in fonts):
        raise BuildError("PostScript-flavoured slices are not handled")

    order = merged_glyph_order(fonts)
    glyph_map = {g: i for i, g in enumerate(order)}
    owner = {}
    for fi, f in enumerate(fonts):
        for g in f.getGlyphOrder():
            owner.setdefault(g, fi)

    # Glyph data, taken from the first slice that has each glyph.
    glyphs, metrics, variations = {}, {}, {}
    differing = []
    for g in order:
        src = fonts[owner[g]]
        glyphs[g] = src["glyf"][g]
        metrics[g] = src["hmtx"][g]
        if variable:
            variations[g] = src["gvar"].variations.get(g, [])
        for other in fonts[owner[g] + 1:]:
            if g in other.getGlyphOrder():
                a = src["glyf"][g].getCoordinates(src["glyf"])[0]
                b = other["glyf"][g].getCoordinates(other["glyf"])[0]
                if list(a) != list(b) or src["hmtx"][g] != other["hmtx"][g]:
                    differing.append(g)
    if differing:
        raise BuildError(f"{len(differing)} glyphs differ between slices, e.g. {differing[:5]}")

    cmap = {}
    for f in fonts:
        for u, g in f.getBestCmap().items():
            if cmap.setdefault(u, g) != g:
                raise BuildError(f"U+{u:04X} maps to {cmap[u]} in one slice and {g} in another")

    # Advance-width variations, read while each slice still has its own ids.
    hvar_src = []
    if variable and any("HVAR" in f for f in fonts):
        if not all("HVAR" in f for f in fonts):
            raise BuildError("only some slices carry HVAR")
        for g in order:
            src = fonts[owner[g]]
            ht = src["HVAR"].table
            if ht.AdvWidthMap is not None:
                idx = ht.AdvWidthMap.mapping[g]
            else:
                idx = src.getGlyphID(g)
            hvar_src.append((ht.VarStore, idx))

    # Layout: kerning shared by two slices first, then one variation store.
    earlier = []
    dropped = 0
    for f in fonts:
        dropped += prune_shared_pairs(f, earlier, glyph_map) if earlier else 0
        earlier.append(set(f.getGlyphOrder()))
    gdef_store = None
    if variable and any("GDEF" in f and getattr(f["GDEF"].table, "VarStore", None) for f in fonts):
        merger = StoreMerger(axis_tags)
        for f in fonts:
            store = getattr(f["GDEF"].table, "VarStore", None) if "GDEF" in f else None
            layout = [f[t].table for t in ("GPOS", "GDEF") if t in f]
            if store is None:
                def refuse(node):
                    if isinstance(node, ot.Device) and getattr(node, "DeltaFormat", 0) == 0x8000:
                        raise BuildError("variation device without a variation store")
                for t in layout:
                    walk(t, refuse)
                continue
            remap_devices(layout, store, merger)
        gdef_store = merger.finish()
    markset_offsets = []
    count = 0
    for f in fonts:
        markset_offsets.append(count)
        if "GDEF" in f:
            t = f["GDEF"].table
            if t.Version >= 0x00010002 and getattr(t, "MarkGlyphSetsDef", None) is not None:
                count += len(t.MarkGlyphSetsDef.Coverage)
    layout = {tag: merge_layout(tag, fonts, markset_offsets) for tag in ("GSUB", "GPOS")}
    gdef = merge_gdef(fonts, glyph_map, gdef_store)

    # Everything else (names, axes, vertical metrics, hinting) comes from the
    # first slice; the tables below are rebuilt from the merged glyph set.
    base.setGlyphOrder(order)
    glyf = base["glyf"]
    glyf.glyphOrder = order
    glyf.glyphs = glyphs
    base["hmtx"].metrics = metrics
    if variable:
        base["gvar"].variations = variations
    base["maxp"].numGlyphs = len(order)

    table = newTable("cmap")
    table.tableVersion = 0
    table.tables = []
    bmp = {u: g for u, g in cmap.items() if u <= 0xFFFF}
    for pid, eid in ((0, 3), (3, 1)):
        sub = cmap_classes[4](4)
        sub.platformID, sub.platEncID, sub.language = pid, eid, 0
        sub.cmap = bmp
        table.tables.append(sub)
    if len(bmp) != len(cmap):
        for pid, eid in ((0, 4), (3, 10)):
            sub = cmap_classes[12](12)
            sub.platformID, sub.platEncID, sub.language = pid, eid, 0
            sub.cmap = dict(cmap)
            table.tables.append(sub)
    base["cmap"] = table

    for tag, t in layout.items():
        if t is not None:
            base[tag] = t
        elif tag in base:
            del base[tag]
    if gdef is not None:
        base["GDEF"] = gdef

    if hvar_src:
        merger = StoreMerger(axis_tags)
        indices = [merger.copy(store, idx) for store, idx in hvar_src]
        hvar = newTable("HVAR")
        hvar.table = ot.HVAR()
        hvar.table.Version = 0x00010000
        hvar.table.VarStore = merger.finish()
        hvar.table.AdvWidthMap = buildVarIdxMap(indices, order)
        hvar.table.LsbMap = None
        hvar.table.RsbMap = None
        base["HVAR"] = hvar

    os2 = base["OS/2"]
    os2.recalcUnicodeRanges(base)
    if hasattr(os2, "recalcCodePageRanges"):
        os2.recalcCodePageRanges(base)
    check_sorted(base)
    return base, dropped


def name_font(font, family, license_path):
    """Give the merged font a clean family name and carry its licence inside.

    Variable fonts name their default instance ("Manrope ExtraLight"); the
    typographic family records say which family the file is. The OFL asks that
    every copy carries the licence, and the launcher ships these files inside
    its executable, so the full text goes into the licence description record.
    """
    if not os.path.isfile(license_path):
        raise BuildError(f"licence text missing: {license_path}")
    with open(license_path, encoding="utf-8") as fh:
        license_text = fh.read().strip()
    names = font["name"]
    legacy = names.getDebugName(1) or family
    style = legacy[len(family):].strip() if legacy.startswith(family) else ""
    if not style:
        style = names.getDebugName(2) or "Regular"
    names.setName(family, 16, 3, 1, 0x409)
    names.setName(style, 17, 3, 1, 0x409)
    names.setName(license_text, 13, 3, 1, 0x409)


def describe(path, face):
    """Check a written font against what the pages need; one line about it."""
    font = TTFont(path)
    cmap = font.getBestCmap()
    missing = [chr(u) for u in LATIN_LETTERS if u not in cmap]
    if missing:
        raise BuildError(f"{face['out']}: Latin letters missing: {''.join(missing)}")
    has_cyr = all(u in cmap for u in RUSSIAN_LETTERS)
    if face["cyrillic"] and not has_cyr:
        lost = "".join(chr(u) for u in RUSSIAN_LETTERS if u not in cmap)
        raise BuildError(f"{face['out']}: Russian letters missing: {lost}")
    lo, hi = face["weights"]
    if "fvar" in font:
        axes = {a.axisTag: a for a in font["fvar"].axes}
        if "wght" not in axes:
            raise BuildError(f"{face['out']}: variable font without a weight axis")
        w = axes["wght"]
        if (w.minValue, w.maxValue) != (lo, hi):
            raise BuildError(f"{face['out']}: weight axis {w.minValue:g}-{w.maxValue:g}, expected {lo}-{hi}")
        weight = f"variable wght {w.minValue:g}-{w.maxValue:g}"
    else:
        cls = font["OS/2"].usWeightClass
        if lo != hi or cls != lo:
            raise BuildError(f"{face['out']}: static weight {cls}, expected {lo}-{hi}")
        weight = f"static weight {cls}"
    family = font["name"].getDebugName(16) or font["name"].getDebugName(1)
    return (f"{face['out']}: family {family!r}, {len(font.getGlyphOrder())} glyphs, "
            f"{len(cmap)} code points, Cyrillic {'yes' if has_cyr else 'no'}, {weight}, "
            f"{os.path.getsize(path)} bytes")


def locate(face, modules):
    """The package folder and slice files of one face, or a clear complaint."""
    pkg_dir = os.path.join(modules, *face["package"].split("/"))
    if not os.path.isdir(pkg_dir):
        raise BuildError(f"npm package {face['package']} not found under {modules} "
                         f"(run: npm ci --prefix tools/fonts)")
    paths = []
    for subset in face["subsets"]:
        path = os.path.join(pkg_dir, "files", f"{face['stem']}-{subset}-{face['style']}.{face['ext']}")
        if not os.path.isfile(path):
            raise BuildError(f"{face['package']}: slice file missing: {path}")
        paths.append(path)
    return pkg_dir, paths


def build_face(face, pkg_dir, paths, out_dir):
    font, _ = merge_slices(paths)
    name_font(font, face["family"], os.path.join(pkg_dir, "LICENSE"))
    font.flavor = face["flavor"]
    # Keep the slice's own timestamp so that rebuilding gives identical bytes.
    font.recalcTimestamp = False
    dest = os.path.join(out_dir, face["out"])
    fd, tmp = tempfile.mkstemp(prefix=f".{face['out']}.", suffix=".tmp", dir=out_dir)
    os.close(fd)
    try:
        font.save(tmp)
        line = describe(tmp, face)
        os.chmod(tmp, 0o644)
        os.replace(tmp, dest)
    except BaseException:
        os.unlink(tmp)
        raise
    return line.replace(f"{face['out']}:", f"{dest}:", 1)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Build the launcher's web fonts from Fontsource packages.")
    parser.add_argument("--modules", required=True, help="node_modules folder holding the @fontsource packages")
    parser.add_argument("--out", required=True, help="folder to write the font files into")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.modules):
        print(f"build_fonts: no such folder: {args.modules} (run: npm ci --prefix tools/fonts)", file=sys.stderr)
        return 2
    # Look for every input before writing anything, so that a broken install
    # does not leave a mix of fresh and stale fonts behind.
    located = []
    for face in FACES:
        try:
            located.append(locate(face, args.modules))
        except BuildError as exc:
            print(f"build_fonts: {face['out']}: {exc}", file=sys.stderr)
            return 1
    os.makedirs(args.out, exist_ok=True)
    for face, (pkg_dir, paths) in zip(FACES, located):
        try:
            print(build_face(face, pkg_dir, paths, args.out), flush=True)
        except BuildError as exc:
            print(f"build_fonts: {face['out']}: {exc}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
