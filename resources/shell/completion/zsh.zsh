# Completion helper for zsh, run as `zsh -f -c <this>`. zsh completes only inside its line
# editor, which needs a terminal: the user's own interactive zsh runs in a pseudo-terminal
# of this helper (zpty), never shown. A key bound there runs the completion system on the
# request's line with compadd recording the matches instead of adding them, so nothing is
# inserted or listed. It answers requests on its standard input, one a line, and never
# touches the user's shell.
#
# A request is fields split by single spaces, each "=" and then percent-encoded:
#   <id> c <directory> <line> <point> <the word at the point, as the app reads it>
#   <id> t <directory> <word>
# An answer is NUL-terminated records: "\1<id>", then one per candidate ("text<TAB>
# description<TAB>tag"; for t: the word's type as `whence -w` says it), then "\2". A record
# "\3f" (or "\3d") stands for every file and folder (or folder) the word begins: the app
# lists those itself.

zmodload zsh/zpty || exit 1
__sorrel_dir=$(mktemp -d "${TMPDIR:-/tmp}/sorrel-zcomplete.XXXXXX") || exit 1
trap 'zpty -d __sorrel 2>/dev/null; rm -rf -- $__sorrel_dir' EXIT

# What the inner shell sources once the user's start-up files have run.
print -r -- "__sorrel_dir=${(q)__sorrel_dir}" >$__sorrel_dir/setup.zsh
cat >>$__sorrel_dir/setup.zsh <<'SETUP'
# Never the user's history: this shell runs no command of theirs, and must not write the
# file their own shells read and save.
unset HISTFILE
unsetopt zle_bell beep 2>/dev/null
# Descriptions are cut to the terminal's width.
stty columns 400 2>/dev/null
# Without a dump, compinit reads every completion function's first line (about 350 ms); the
# dump in the app's cache is checked against them and made again when they change.
if (( ! $+functions[compdef] )); then
    autoload -Uz compinit
    __sorrel_dump=${XDG_CACHE_HOME:-$HOME/.cache}/sorrel/zcompdump-$ZSH_VERSION
    if mkdir -p -- ${__sorrel_dump:h} 2>/dev/null && [[ -w ${__sorrel_dump:h} ]]; then
        compinit -u -i -d $__sorrel_dump
    else
        compinit -D -u -i
    fi
fi
__sorrel_hits=()
__sorrel_recording=
# The completion system tells by the count of matches whether a step found any, and goes
# on to others (all files after a pattern, other completers) where none did: each call
# that found some adds one hidden match for the count, never inserted or listed.
__sorrel_count() {
    builtin compadd -U -n -- __sorrel-found
}
compadd() {
    # Calls that ask for the matches themselves are the completion system's own.
    if [[ -z $__sorrel_recording || ${@[(I)-[OAD]*]} -gt 0 ]]; then
        builtin compadd "$@"
        return
    fi
    # The options, for the prefix and suffix that go around each match, whether the
    # matches come quoted, and the display strings that carry descriptions.
    local -A opt
    local i=1 j arg letter
    while (( i <= $# )); do
        arg=$@[i]
        [[ $arg == -- ]] && break
        [[ $arg == -?* ]] || break
        for (( j = 2; j <= $#arg; j++ )); do
            letter=$arg[j]
            if [[ $letter == [PSpsiIWdJVXxrRMFOADE] ]]; then
                if (( j < $#arg )); then
                    opt[$letter]=$arg[j+1,-1]
                else
                    (( i++ ))
                    opt[$letter]=$@[i]
                fi
                break
            fi
            opt[$letter]=1
        done
        (( i++ ))
    done
    local -a found
    builtin compadd -A found "$@"
    (( $#found )) || return 1
    __sorrel_count
    local before=$IPREFIX$opt[p]$opt[P] after=$opt[s]
    if (( $+opt[Q] )); then
        before=${(Q)before} after=${(Q)after}
        found=("${(@Q)found}")
    fi
    if [[ -z $opt[d] ]]; then
        __sorrel_hits+=("$before"${^found}"$after"$'\t\t'"$curtag")
        return 0
    fi
    local -A described
    local line word
    for line in ${(P)opt[d]}; do
        [[ $line == *' -- '* ]] && described[${line%% *}]=${line#* -- }
    done
    for word in $found; do
        __sorrel_hits+=("$before$word$after"$'\t'"$described[$word]"$'\t'"$curtag")
    done
    return 0
}
# Listing ten thousand names through _path_files and the compadd above takes longer than
# the app takes to read the folder: where the completion system would complete every file
# (or folder) of the word as typed, in the folder it names, the answer only says so
# ("\3f", "\3d"). Anything else (patterns, -W folders, matchers, ignored names, prefixes,
# quoting, a partial path) goes to zsh's own _path_files.
autoload +X _path_files 2>/dev/null && functions -c _path_files __sorrel_shell_path_files
__sorrel_whole_folder() {
    setopt localoptions extendedglob
    [[ -n $__sorrel_recording && -z $IPREFIX$ISUFFIX$SUFFIX$compstate[quote] ]] || return 1
    [[ $PREFIX == $__sorrel_word && $PREFIX == $__sorrel_typed ]] || return 1
    [[ $PREFIX == (\~/|)[[:alnum:]._/+,@-]# ]] || return 1
    [[ $_comp_caller_options[globdots] != on ]] && (( ! $#fignore )) || return 1
    local -a pfx prepaths ignore matcher rest selection
    zparseopts -a rest 'P:=pfx' S: q r: R: 'W:=prepaths' 'F:=ignore' 'M+:=matcher' \
        J+: V+: x+: X+: 1 2 o+: n 'f=selection' '/=selection' 'g+:-=selection'
    (( ! $#pfx && ! $#prepaths && ! $#matcher )) || return 1
    if (( $#ignore )); then
        [[ $ignore[2] != \(* ]] && (( ! ${#${(P)ignore[2]}} )) || return 1
    fi
    local -a pats=(${=${(M)selection:#-g*}#-g})
    (( $selection[(I)-/] )) && pats+=('*(-/)')
    local kind
    if (( ! $#pats )); then
        kind=f
    elif (( ! ${#pats:#\*} )); then
        kind=f
    elif (( ! ${#${pats:#\*\(-/\)}:#\*\(\#q-/\)} )); then
        kind=d
    else
        return 1
    fi
    local ctx=":completion:${curcontext}:"
    zstyle -t ${ctx}paths special-dirs || zstyle -m ${ctx}files fake-files '*' ||
        zstyle -m ${ctx}paths fake '*' || zstyle -m $ctx file-sort '*' && return 1
    local base=$PREFIX
    [[ $base == \~/* ]] && base=$HOME/${base#\~/}
    [[ $base != */* || -d ${base%/*}/ ]] || return 1
    # None there: zsh's own finds none either, or what it does instead.
    local -a one
    if [[ $kind == d ]]; then
        one=(${~${(b)base}}*(N-/Y1))
    else
        one=(${~${(b)base}}*(NY1))
    fi
    (( $#one )) || return 1
    [[ $__sorrel_files == f ]] || __sorrel_files=$kind
    __sorrel_count
}
_path_files() {
    __sorrel_whole_folder "$@" || __sorrel_shell_path_files "$@"
}
# Matches that the completion system adds past our compadd (calls that ask for them with
# -O, -A or -D) must neither be inserted nor listed: a long list would ask "do you wish
# to see all N possibilities?" and take the next request's key as the answer.
unsetopt auto_list auto_menu menu_complete list_ambiguous 2>/dev/null
__sorrel_complete() {
    __sorrel_word=$PREFIX
    _main_complete
    compstate[insert]=''
    compstate[list]=''
}
zle -C __sorrel-complete complete-word __sorrel_complete
__sorrel_run() {
    local -a req=("${(@0)$(<$__sorrel_dir/request)}")
    builtin cd -q -- $req[3] 2>/dev/null || builtin cd -q /
    local out=$'\1'$req[1]$'\0'
    if [[ $req[2] == t ]]; then
        local kind=$(whence -w -- $req[4] 2>/dev/null)
        out+=${kind##*: }$'\0'
    else
        __sorrel_hits=()
        __sorrel_files=
        __sorrel_typed=$req[6]
        BUFFER=$req[4]
        CURSOR=$req[5]
        __sorrel_recording=1
        zle __sorrel-complete
        __sorrel_recording=
        (( $#__sorrel_hits )) && out+=${(pj:\0:)__sorrel_hits}$'\0'
        [[ -n $__sorrel_files ]] && out+=$'\3'$__sorrel_files$'\0'
    fi
    print -rn -- $out$'\2\0' >$__sorrel_dir/answer
    BUFFER=
    print -rn -- "@@sorrel-done-$req[1]@@"
}
zle -N __sorrel_run
bindkey '^[[5999~' __sorrel_run
print -rn -- '@@sorrel-''ready@@'
SETUP

__sorrel_decode() {
    local field=${2#=}
    printf -v "$1" '%b' "${field//\%/\\x}"
}

# The inner zsh reads the user's .zshenv and .zshrc through start-up files of ours, which
# put the user's ZDOTDIR back first and source setup.zsh last. (With none of its own in
# ZDOTDIR, zsh would stop at its new-user menu instead.)
mkdir -p -- $__sorrel_dir/z
cat >$__sorrel_dir/z/.zshenv <<'ZSHENV'
typeset -g __sorrel_zdotdir=$ZDOTDIR
if (( ${+SORREL_HELPER_USER_ZDOTDIR} )); then
    ZDOTDIR=$SORREL_HELPER_USER_ZDOTDIR
else
    unset ZDOTDIR
fi
[[ -f ${ZDOTDIR:-$HOME}/.zshenv ]] && source ${ZDOTDIR:-$HOME}/.zshenv
typeset -g __sorrel_user_zdotdir=${ZDOTDIR-} __sorrel_user_zdotdir_set=${+ZDOTDIR}
ZDOTDIR=$__sorrel_zdotdir
ZSHENV
print -r -- "__sorrel_setup=${(q)__sorrel_dir}/setup.zsh" >$__sorrel_dir/z/.zshrc
cat >>$__sorrel_dir/z/.zshrc <<'ZSHRC'
if (( __sorrel_user_zdotdir_set )); then
    ZDOTDIR=$__sorrel_user_zdotdir
else
    unset ZDOTDIR
fi
unset SORREL_HELPER_USER_ZDOTDIR
[[ -f ${ZDOTDIR:-$HOME}/.zshrc ]] && source ${ZDOTDIR:-$HOME}/.zshrc
source $__sorrel_setup
ZSHRC
if (( ${+ZDOTDIR} )); then
    export SORREL_HELPER_USER_ZDOTDIR=$ZDOTDIR
fi
export ZDOTDIR=$__sorrel_dir/z

zpty -b __sorrel zsh -i || exit 1
zpty -r __sorrel __sorrel_junk '*@@sorrel-ready@@*' || exit 1

while IFS= read -r __req; do
    __f=("${(@s: :)__req}")
    __sorrel_decode __a "$__f[3]"
    __sorrel_decode __b "$__f[4]"
    __sorrel_decode __c "${__f[6]:-=}"
    print -rn -- "$__f[1]"$'\0'"$__f[2]"$'\0'"$__a"$'\0'"$__b"$'\0'"${__f[5]:-0}"$'\0'"$__c" \
        >$__sorrel_dir/request
    rm -f -- $__sorrel_dir/answer
    zpty -w -n __sorrel $'\e[5999~'
    zpty -r __sorrel __sorrel_junk "*@@sorrel-done-$__f[1]@@*" || exit 1
    cat -- $__sorrel_dir/answer
done
