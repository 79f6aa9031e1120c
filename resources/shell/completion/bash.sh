# Completion helper for bash, run as `bash -i -c <this>` so that the user's ~/.bashrc (and
# through it bash-completion) is read as for an interactive shell, with no terminal. It
# answers requests on its standard input, one a line, and never touches the user's shell.
#
# A request is fields split by single spaces, each "=" and then percent-encoded:
#   <id> c <directory> <line> <point> <cword> <cur, unquoted> <word 0> <word 1> ...
#   <id> t <directory> <word>
# An answer is NUL-terminated records: "\1<id>", then one per candidate (for t: the word's
# type as `type -t` says it), then "\2". A record "\3f" (or "\3d") stands for every file
# and folder (or folder) the word names: the app lists those itself. What the user's start-up files print goes before
# the first answer and is skipped.

# Never the user's history: this shell runs no command of theirs, and must not write the
# file their own shells read and save.
set +o history
unset HISTFILE

__sorrel_decode() {
    local field=${2#=}
    printf -v "$1" '%b' "${field//%/\\x}"
}

if ! declare -F _completion_loader >/dev/null && [[ -r /usr/share/bash-completion/bash_completion ]]; then
    . /usr/share/bash-completion/bash_completion
fi
shopt -s progcomp
# Listing ten thousand names through bash-completion's read loops takes longer than the
# app takes to read the folder: where a completion asks for all files (or folders) of the
# word as typed, it only notes so, and the answer says it. Anything else (patterns, a word
# split at '=', expansions) goes to bash-completion's own function.
__sorrel_listable() {
    [[ $1 != *[\$\`]* && ($1 != \~* || $1 == \~/*) ]]
}
if declare -F _filedir >/dev/null; then
    eval "__sorrel_shell_filedir() $(declare -f _filedir | tail -n +2)"
    _filedir() {
        if [[ $# -eq 0 || $1 == -d ]] && [[ $cur == "${COMP_WORDS[COMP_CWORD]}" ]] &&
            __sorrel_listable "$cur"; then
            # Files and folders once asked for, folders alone add nothing.
            [[ $__sorrel_files == f ]] || __sorrel_files=${1:+d}
            __sorrel_files=${__sorrel_files:-f}
            return 0
        fi
        __sorrel_shell_filedir "$@"
    }
fi
# Outside a real completion there is nothing for compopt to set.
compopt() { builtin compopt "$@" 2>/dev/null; return 0; }

# Answers go to descriptor 3 only: whatever a completion function prints goes nowhere.
exec 3>&1 1>/dev/null 2>/dev/null

__sorrel_complete() {
    local line point cword cur cmd w
    __sorrel_decode line "${__f[3]}"
    point=${__f[4]} cword=${__f[5]}
    __sorrel_decode cur "${__f[6]}"
    local -a words=()
    for w in "${__f[@]:7}"; do
        __sorrel_decode w "$w"
        words+=("$w")
    done
    cmd=${words[0]}
    COMP_WORDS=("${words[@]}") COMP_CWORD=$cword COMP_LINE=$line COMP_POINT=$point
    COMP_TYPE=9 COMP_KEY=9
    COMPREPLY=()
    __sorrel_files=
    if ((cword == 0)); then
        if [[ $cur == */* ]]; then
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -c -- "$cur")
        fi
        return
    fi
    local spec
    spec=$(complete -p -- "$cmd" 2>/dev/null)
    if [[ -z $spec ]] && declare -F _completion_loader >/dev/null; then
        _completion_loader "$cmd"
        spec=$(complete -p -- "$cmd" 2>/dev/null)
    fi
    local -a parts=() opts=()
    local func= default=
    [[ -n $spec ]] && eval "parts=($spec)"
    local i=1 n=$((${#parts[@]} - 1))
    while ((i < n)); do
        case ${parts[i]} in
        -F) func=${parts[i + 1]}; ((i += 2)) ;;
        -C) ((i += 2)) ;;
        -o)
            case ${parts[i + 1]} in
            default | bashdefault) default=f ;;
            dirnames) default=d ;;
            esac
            opts+=(-o "${parts[i + 1]}"); ((i += 2)) ;;
        -[AGWXPS]) opts+=("${parts[i]}" "${parts[i + 1]}"); ((i += 2)) ;;
        *) opts+=("${parts[i]}"); ((i += 1)) ;;
        esac
    done
    if [[ -n $func ]]; then
        local prev=${words[cword - 1]}
        "$func" "$cmd" "${words[cword]}" "$prev"
    elif [[ -n $spec ]]; then
        mapfile -t COMPREPLY < <(compgen "${opts[@]}" -- "$cur")
    else
        default=f
    fi
    if ((${#COMPREPLY[@]} == 0)) && [[ -n $default && -z $__sorrel_files ]]; then
        if __sorrel_listable "$cur"; then
            __sorrel_files=$default
        else
            mapfile -t COMPREPLY < <(compgen -"$default" -- "$cur")
        fi
    fi
}

while IFS= read -r __req; do
    IFS=' ' read -ra __f <<<"$__req"
    __sorrel_decode __dir "${__f[2]}"
    builtin cd -- "$__dir" 2>/dev/null || builtin cd /
    case ${__f[1]} in
    t)
        __sorrel_decode __w "${__f[3]}"
        printf '\1%s\0%s\0\2\0' "${__f[0]}" "$(type -t -- "$__w")" >&3
        ;;
    c)
        __sorrel_complete
        printf '\1%s\0' "${__f[0]}" >&3
        ((${#COMPREPLY[@]})) && printf '%s\0' "${COMPREPLY[@]}" >&3
        [[ -n $__sorrel_files ]] && printf '\3%s\0' "$__sorrel_files" >&3
        printf '\2\0' >&3
        ;;
    esac
done
