# Bash completion of the vok tool: commands, their options, files and
# folders, and the names stored in the archive for the NAME operands of
# list, test, extract and cat. Installed as
# share/bash-completion/completions/vok; for a try, source this file.

# The names stored in the archive, as `vok list` shows them (the name starts
# in column 82 of an entry line). Nothing is asked: no password prompt.
_vok_stored_names() {
    local archive=${1/#\~/$HOME} line
    [[ -f $archive ]] || return
    while IFS= read -r line; do
        [[ $line =~ ^\ *[0-9]+\ +[0-9]+\ +[0-9]+%\ [0-9-]{10}\ [0-9:]{8}\  ]] || continue
        printf '%s\n' "${line:83}"
    done < <(vok list -- "$archive" 2>/dev/null </dev/null)
}

_vok_files() {
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

_vok_folders() {
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$1")
}

_vok() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="list test extract cat create sfx catalog-template help"
    COMPREPLY=()

    # The command is the first word after vok that is not an option.
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} != -* ]]; then
            command=${COMP_WORDS[i]}
            break
        fi
    done
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "--help --version -V" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        fi
        return
    fi
    case $command in
        l) command=list ;;
        t) command=test ;;
        x) command=extract ;;
        c) command=create ;;
    esac

    # Options that take a value.
    case $prev in
        -C) _vok_folders "$cur"; return ;;
        --password-file | --comment | --catalog | --module | --icon | --bitmap | -T) _vok_files "$cur"; return ;;
        --elevation)
            mapfile -t COMPREPLY < <(compgen -W "asInvoker highestAvailable requireAdministrator" -- "$cur")
            return ;;
        -x | --exclude | --volume-size | --dict | --mtime | --codepage | --version-info) return ;;
    esac

    local options
    case $command in
        list) options="--json -x --exclude --password-file --help" ;;
        test) options="-q -x --exclude --password-file --help" ;;
        extract) options="-C -y -n -q -v -p -x --exclude --password-file --help" ;;
        cat) options="-q -x --exclude --password-file --help" ;;
        # create: -m takes the level joined to it, one word (-m0 .. -m5).
        create) options="-m0 -m1 -m2 -m3 -m4 -m5 -s --dict --comment --encrypt --encrypt-headers --volume-size --password-file --mtime -q -C -T --null -x --exclude --help" ;;
        sfx) options="--catalog --codepage --module --icon --bitmap --version-info --elevation --help" ;;
        catalog-template) options="--module --codepage --help" ;;
        help)
            mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
            return ;;
        *) return ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi

    # The operands: the archive first, then NAME operands completed from
    # the names stored in it.
    local operands=() skip=""
    for ((i = i + 1; i < COMP_CWORD; i++)); do
        if [[ -n $skip ]]; then
            skip=""
        elif [[ ${COMP_WORDS[i]} =~ ^(-C|-x|--exclude|--password-file|--comment|--volume-size|--dict|--mtime|--catalog|--codepage|--module|--icon|--bitmap|--version-info|--elevation|-T)$ ]]; then
            skip=1
        elif [[ ${COMP_WORDS[i]} != -* ]]; then
            operands+=("${COMP_WORDS[i]}")
        fi
    done
    case $command in
        list | test | extract | cat)
            if ((${#operands[@]} >= 1)); then
                local name
                while IFS= read -r name; do
                    [[ $name == "$cur"* ]] && COMPREPLY+=("$name")
                done < <(_vok_stored_names "${operands[0]}")
                compopt -o filenames 2>/dev/null
                return
            fi
            ;;
    esac
    _vok_files "$cur"
}

complete -F _vok vok
