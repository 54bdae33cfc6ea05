# Reads a file of the pci.ids layout as the layout defines it, and prints one lookup for every
# device line and every subsystem line, with the names that lookup has to give:
#   vendor <TAB> device <TAB> subvendor <TAB> subdevice <TAB> vendor name <TAB> product name
# A device line's lookup asks for the pair ffff ffff, which names no subsystem; its product is
# then the device's name. Only the first of repeated identifiers counts. Run with LC_ALL=C.
function hex4(t) { return t ~ /^[0-9a-f][0-9a-f][0-9a-f][0-9a-f]/ }
{
    line = $0
    sub(/\r$/, "", line)
    tabs = 0
    while (substr(line, tabs + 1, 1) == "\t") tabs++
    rest = substr(line, tabs + 1)
    if (rest ~ /^[ \t]*$/ || rest ~ /^#/) next          # blank and comment lines, anywhere
    if (tabs == 0) {                                     # a vendor, or the class list
        device = ""
        vendor = (hex4(rest) && substr(rest, 5, 2) == "  ") ? substr(rest, 1, 4) : ""
        if (vendor != "" && !(vendor in vname)) vname[vendor] = substr(rest, 7)
    } else if (tabs == 1) {                              # a device of the vendor
        device = ""
        if (vendor != "" && hex4(rest) && substr(rest, 5, 2) == "  ") {
            device = substr(rest, 1, 4)
            key = vendor " " device
            if (!(key in dname)) dname[key] = substr(rest, 7)
            order[++n] = key " ffff ffff"
        }
    } else if (tabs == 2 && device != "") {              # a subsystem of the device
        if (hex4(rest) && substr(rest, 5, 1) == " " && hex4(substr(rest, 6)) &&
            (length(rest) == 9 || substr(rest, 10, 1) ~ /[ \t]/)) {
            key = vendor " " device " " substr(rest, 1, 4) " " substr(rest, 6, 4)
            name = substr(rest, 10)
            sub(/^[ \t]+/, "", name)
            if (!(key in sname)) sname[key] = name
            order[++n] = key
        }
    }
}
END {
    for (i = 1; i <= n; i++) {
        split(order[i], f, " ")
        product = (order[i] in sname) ? sname[order[i]] : dname[f[1] " " f[2]]
        print f[1] "\t" f[2] "\t" f[3] "\t" f[4] "\t" vname[f[1]] "\t" product
    }
}
