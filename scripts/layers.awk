# The include rules of src/ (run by scripts/layers.sh): reads the layers that docs/HACKING.md
# states, then every quoted #include of the files given, and prints one line per include that
# runs up a layer or closes a circle of units. A unit is a source file with its header (the path
# without its extension). Exits with 1 when it printed any.
#
# A statement of layers in HACKING.md is one paragraph:
#   Layers of `DIR`: `a` < `b`, `c` < `d`.
# naming, from the bottom up, the subsystems of src/ (DIR `src/`: folders, or a unit of its own,
# by their path under src/; a file belongs to the deepest one that holds it) or the units of one
# subsystem (DIR its folder: units by their path under it); names parted by "," share a layer.
#
# Variables: hacking, the path of HACKING.md; list, a file naming the sources, one a line.

function fail(text) {
    print text
    problems++
}

# The path with "." and "name/.." parts taken out.
function normalize(path, parts, n, i, out, depth, kept) {
    n = split(path, parts, "/")
    depth = 0
    for (i = 1; i <= n; i++) {
        if (parts[i] == "" || parts[i] == ".")
            continue
        if (parts[i] == ".." && depth > 0 && kept[depth] != "..") {
            depth--
            continue
        }
        kept[++depth] = parts[i]
    }
    out = ""
    for (i = 1; i <= depth; i++)
        out = out (i > 1 ? "/" : "") kept[i]
    return out
}

# A folder as the messages name it: src/ itself with its slash.
function shown(dir) {
    return dir == "src" ? "src/" : dir
}

function dirOf(path) {
    sub(/\/[^\/]*$/, "", path)
    return path
}

# The unit of a file under src/: its path under src/ without the extension.
function unitOf(file) {
    sub(/^src\//, "", file)
    sub(/\.(cpp|h|c)$/, "", file)
    return file
}

# Reads one statement of layers that starts at HACKING.md's line at; text is its paragraph.
function readLayers(text, at, dir, rest, level, c, name, closing, kind) {
    match(text, /^Layers of `[^`]*`:/)
    dir = substr(text, 12, RLENGTH - 13)
    sub(/\/$/, "", dir)
    rest = substr(text, RLENGTH + 1)
    if (dir in layersLine) {
        fail(hacking ":" at ": a second statement of the layers of " shown(dir) " (the first at " \
             "line " layersLine[dir] ")")
        unreadable = 1
        return
    }
    layersLine[dir] = at
    statementDir[++statements] = dir
    kind = dir == "src" ? "subsystem" : "unit"
    level = 1
    while (rest != "") {
        c = substr(rest, 1, 1)
        if (c == "`") {
            closing = index(substr(rest, 2), "`")
            if (closing == 0) {
                fail(hacking ":" at ": the layers of " shown(dir) " leave a ` open")
                unreadable = 1
                return
            }
            name = substr(rest, 2, closing - 1)
            sub(/\/$/, "", name)
            if ((dir, name) in layerOf) {
                fail(hacking ":" at ": the layers of " shown(dir) " name " name " twice")
                unreadable = 1
                return
            }
            layerOf[dir, name] = level
            layerName[dir, ++layerCount[dir]] = name
            rest = substr(rest, closing + 2)
            continue
        }
        if (c == "<")
            level++
        else if (c == "." && rest ~ /^\.[ \t]*$/)
            break
        else if (c != "," && c != " " && c != "\t") {
            fail(hacking ":" at ": the layers of " shown(dir) " hold \"" rest "\" where a ` < or , " \
                 "should stand")
            unreadable = 1
            return
        }
        rest = substr(rest, 2)
    }
    if (layerCount[dir] == 0) {
        fail(hacking ":" at ": the layers of " shown(dir) " name no " kind)
        unreadable = 1
    }
}

BEGIN {
    problems = 0
    paragraph = ""
    while ((status = (getline line < hacking)) > 0) {
        lineNo++
        if (paragraph != "") {
            if (line ~ /^[ \t]*$/) {
                readLayers(paragraph, paragraphLine)
                paragraph = ""
            } else {
                sub(/^[ \t]+/, " ", line)
                paragraph = paragraph " " line
            }
        } else if (line ~ /^Layers of `[^`]*`:/) {
            paragraph = line
            paragraphLine = lineNo
        }
    }
    if (status < 0) {
        print hacking ": cannot be read"
        exit 1
    }
    if (paragraph != "")
        readLayers(paragraph, paragraphLine)
    # Layers that cannot be read say nothing of the includes.
    if (unreadable)
        exit 1
    if (!("src" in layersLine)) {
        fail(hacking ": states no layers of src/ (a paragraph \"Layers of `src/`: `a` < `b` ...\")")
        exit 1
    }
    while ((status = (getline file < list)) > 0) {
        files[++fileCount] = file
        isFile[file] = 1
        readIncludes(file)
    }
    check()
    exit(problems > 0 ? 1 : 0)
}

function readIncludes(file, line, at, status, header) {
    at = 0
    while ((status = (getline line < file)) > 0) {
        at++
        if (line !~ /^[ \t]*#[ \t]*include[ \t]*"/)
            continue
        header = line
        sub(/^[ \t]*#[ \t]*include[ \t]*"/, "", header)
        sub(/".*/, "", header)
        includes++
        incFile[includes] = file
        incLine[includes] = at
        incHeader[includes] = header
    }
    if (status < 0)
        fail(file ": cannot be read")
    close(file)
}

# Tarjan's strongly connected components over the units, each edge looked at once.
function strongConnect(v, i, w) {
    order[v] = low[v] = ++visited
    stack[++stackTop] = v
    onStack[v] = 1
    for (i = 1; i <= edgeCount[v]; i++) {
        w = edge[v, i]
        if (!(w in order)) {
            strongConnect(w)
            if (low[w] < low[v])
                low[v] = low[w]
        } else if (onStack[w] && order[w] < low[v])
            low[v] = order[w]
    }
    if (low[v] == order[v]) {
        components++
        do {
            w = stack[stackTop--]
            onStack[w] = 0
            component[w] = components
            componentSize[components]++
        } while (w != v)
    }
}

# The subsystem (a folder under src/ named by the layers of src/) that holds unit u, or "".
function subsystemOf(u, path) {
    path = u
    while (path != "") {
        if (("src", path) in layerOf)
            return path
        if (path !~ /\//)
            return ""
        path = dirOf(path)
    }
    return ""
}

function check(i, j, k, u, s, d, name, found, near, target, from, to, where, fs, ts, fn, tn, c) {
    for (i = 1; i <= fileCount; i++) {
        u = unitOf(files[i])
        if (!(u in unitIndex)) {
            unitIndex[u] = ++unitCount
            units[unitCount] = u
            unitFile[u] = files[i]
            # The unit and every folder above it hold sources.
            for (name = u; !(name in holdsSources); name = dirOf(name)) {
                holdsSources[name] = 1
                if (name !~ /\//)
                    break
            }
        }
    }
    # The layers name only what is there.
    for (k = 1; k <= statements; k++) {
        d = statementDir[k]
        for (i = 1; i <= layerCount[d]; i++) {
            name = layerName[d, i]
            if (d == "src")
                found = name in holdsSources
            else
                found = (substr(d, 5) "/" name) in unitIndex
            if (!found)
                fail(hacking ":" layersLine[d] ": the layers of " shown(d) " name " name \
                     ", which is no " (d == "src" ? "folder with sources" : "unit") " there")
        }
    }
    for (j = 1; j <= unitCount; j++) {
        u = units[j]
        s = subsystemOf(u)
        unitSubsystem[u] = s
        if (s == "") {
            fail(unitFile[u] ": stands in no subsystem of the layers of src/ (" hacking ":" \
                 layersLine["src"] ")")
            continue
        }
        if (("src/" s) in layersLine && !((("src/" s), substr(u, length(s) + 2)) in layerOf))
            fail(unitFile[u] ": unit " substr(u, length(s) + 2) " stands in no layer of src/" s \
                 " (" hacking ":" layersLine["src/" s] ")")
    }
    # Each include resolved as the compiler does: beside the file first, then under src/.
    for (k = 1; k <= includes; k++) {
        near = normalize(dirOf(incFile[k]) "/" incHeader[k])
        if (near in isFile)
            target = near
        else if (("src/" normalize(incHeader[k])) in isFile)
            target = "src/" normalize(incHeader[k])
        else
            continue
        from = unitOf(incFile[k])
        to = unitOf(target)
        incFrom[k] = from
        incTo[k] = to
        if (from == to || (from, to) in hasEdge)
            continue
        hasEdge[from, to] = 1
        edge[from, ++edgeCount[from]] = to
    }
    for (j = 1; j <= unitCount; j++)
        if (!(units[j] in order))
            strongConnect(units[j])
    for (k = 1; k <= includes; k++) {
        if (!(k in incFrom) || incFrom[k] == incTo[k])
            continue
        from = incFrom[k]
        to = incTo[k]
        where = incFile[k] ":" incLine[k] ": includes \"" incHeader[k] "\""
        fs = unitSubsystem[from]
        ts = unitSubsystem[to]
        if (fs != "" && ts != "" && layerOf["src", ts] > layerOf["src", fs])
            fail(where ", a header of src/" ts ", which stands above src/" fs \
                 " in the layers of src/ (" hacking ":" layersLine["src"] ")")
        if (fs != "" && fs == ts && ("src/" fs) in layersLine) {
            fn = substr(from, length(fs) + 2)
            tn = substr(to, length(fs) + 2)
            if ((("src/" fs), fn) in layerOf && (("src/" fs), tn) in layerOf &&
                layerOf["src/" fs, tn] > layerOf["src/" fs, fn])
                fail(where ": unit " tn " stands above unit " fn " in the layers of src/" fs \
                     " (" hacking ":" layersLine["src/" fs] ")")
        }
        c = component[from]
        if (c == component[to] && componentSize[c] > 1) {
            if (!(c in circleText)) {
                circleText[c] = ""
                for (j = 1; j <= unitCount; j++)
                    if (component[units[j]] == c)
                        circleText[c] = circleText[c] (circleText[c] == "" ? "" : ", ") units[j]
                circles++
            }
            fail(where ": closes an include circle of the units " circleText[c])
        }
    }
    if (problems > 0) {
        print "layers: " problems " problems in the includes of " unitCount " units; include " \
              "circles: " circles + 0
        return
    }
    print "layers: " includes " includes of " unitCount " units run down the layers, no " \
          "include circle"
}
