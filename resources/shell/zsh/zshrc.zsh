# Shell integration for zsh, second half: restores the user's ZDOTDIR, reads the user's
# .zshrc, then marks where each prompt starts and ends, where a command's output starts,
# where the command ends with its exit status, and the working directory at each prompt.
#
# Every mark carries the nonce the terminal gave this shell, so output that merely looks
# like a mark counts for nothing. The marks come from hooks only; nothing is typed.

unset ZDOTDIR
if (( ${+__sorrel_user_zdotdir} )); then
    ZDOTDIR=$__sorrel_user_zdotdir
    [[ $__sorrel_user_zdotdir_type == *export* ]] && export ZDOTDIR
fi
unset __sorrel_user_zdotdir __sorrel_user_zdotdir_type

# Where the user has no .zshrc, zsh's first-run menu stays away: zsh looked for start-up
# files in our directory, not the user's.
if [[ -f ${ZDOTDIR:-$HOME}/.zshrc ]]; then
    source ${ZDOTDIR:-$HOME}/.zshrc
fi

if [[ -n $__sorrel_nonce && -z ${__sorrel_installed-} ]]; then
    typeset -g __sorrel_installed=1 __sorrel_ran=
    # In the prompt, between %{ %} so that zsh gives them no width.
    typeset -g __sorrel_mark_a=$'%{\e]133;A;sorrel='$__sorrel_nonce$'\a%}'
    typeset -g __sorrel_mark_b=$'%{\e]133;B;sorrel='$__sorrel_nonce$'\a%}'

    # Percent-encodes $1 byte by byte into REPLY.
    __sorrel_urlencode() {
        emulate -L zsh
        setopt no_multibyte
        local c
        REPLY=
        for c in ${(s::)1}; do
            case $c in
            ([A-Za-z0-9/._~-]) REPLY+=$c ;;
            (*) printf -v c '%%%02X' "'$c"; REPLY+=$c ;;
            esac
        done
    }

    # What the command left unread in the terminal (keys typed to it, the terminal's
    # answers to its queries) would otherwise become the start of the next command line.
    # It goes before the end mark: the terminal writes nothing new for the prompt until it
    # has seen that mark. -k reads in cbreak mode, so a line that has no end yet counts.
    __sorrel_discard_input() {
        [[ -t 0 ]] || return 0
        local junk
        while builtin read -s -t 0 -k 1 -u 0 junk 2>/dev/null; do :; done
        return 0
    }

    # First of the precmd hooks: takes the status before anything else can change it.
    __sorrel_precmd() {
        local ret=$?
        if [[ -n $__sorrel_ran ]]; then
            __sorrel_ran=
            __sorrel_discard_input
            builtin printf '\e]133;D;%s;sorrel=%s\a' $ret $__sorrel_nonce
        fi
        __sorrel_restore_zdotdir
        return ret
    }

    # zsh calls a function named precmd before all the hooks: what the user's prints would
    # land in the output of the command before. It becomes the hook right after ours.
    __sorrel_adopt_precmd() {
        if (( ${+functions[precmd]} )); then
            functions[__sorrel_user_precmd]=$functions[precmd]
            unfunction precmd
            precmd_functions=(__sorrel_precmd __sorrel_user_precmd
                ${precmd_functions:#(__sorrel_precmd|__sorrel_user_precmd)})
        fi
    }

    # Last of the precmd hooks: the others may have rebuilt the prompt. Moves itself back
    # to the end when hooks were added after it, for the next prompt. The directory mark
    # comes after the other hooks: what they print belongs to the prompt.
    __sorrel_wrap_prompt() {
        emulate -L zsh
        local bare # not "prompt": that is PS1 itself in zsh
        # Parameter expansions only, no process: cheap enough for every prompt.
        [[ -n $__sorrel_names_file ]] &&
            builtin print -rl -- ${(k)aliases} ${(k)functions} >|$__sorrel_names_file 2>/dev/null
        __sorrel_urlencode $PWD
        builtin printf '\e]7;file://%s%s;sorrel=%s\a' $HOST $REPLY $__sorrel_nonce
        if [[ $PS1 != ${__sorrel_mark_a}*${__sorrel_mark_b} ]]; then
            bare=${PS1//$__sorrel_mark_a/}
            bare=${bare//$__sorrel_mark_b/}
            PS1=$__sorrel_mark_a$bare$__sorrel_mark_b
        fi
        __sorrel_adopt_precmd
        if [[ ${precmd_functions[-1]} != __sorrel_wrap_prompt ]]; then
            precmd_functions=(${precmd_functions:#__sorrel_wrap_prompt} __sorrel_wrap_prompt)
        fi
    }

    # Last of the preexec hooks: what they print is not the command's output. A zsh that
    # the command starts finds our start-up files through ZDOTDIR, and the user's
    # ZDOTDIR beside it; both are this shell's own again at the next prompt.
    __sorrel_preexec() {
        __sorrel_ran=1
        if (( ${+ZDOTDIR} )); then
            typeset -g __sorrel_own_zdotdir=$ZDOTDIR __sorrel_own_zdotdir_type=${(t)ZDOTDIR}
            export SORREL_USER_ZDOTDIR=$ZDOTDIR
        else
            unset __sorrel_own_zdotdir __sorrel_own_zdotdir_type SORREL_USER_ZDOTDIR
        fi
        export ZDOTDIR=$__sorrel_dir
        builtin printf '\e]133;C;sorrel=%s\a' $__sorrel_nonce
    }

    # Before the user's hooks: ZDOTDIR back as it was, unless the command set it.
    __sorrel_restore_zdotdir() {
        [[ ${ZDOTDIR-} == $__sorrel_dir ]] || return 0
        unset ZDOTDIR SORREL_USER_ZDOTDIR
        if (( ${+__sorrel_own_zdotdir} )); then
            typeset -g ZDOTDIR=$__sorrel_own_zdotdir
            [[ $__sorrel_own_zdotdir_type == *export* ]] && export ZDOTDIR
        fi
        return 0
    }

    # A shell that ends while its command line runs (`exit`) ends that command's block:
    # the shell it was started from goes on with its own marks.
    __sorrel_zshexit() {
        local ret=$?
        if [[ -n $__sorrel_ran ]]; then
            __sorrel_ran=
            builtin printf '\e]133;D;%s;sorrel=%s\a' $ret $__sorrel_nonce
        fi
    }

    # The filler that zsh prints before its precmd hooks, to show output that lacked a
    # final newline, would land inside the command's output: there is no screen here on
    # which the next prompt overwrites it.
    unsetopt prompt_sp

    autoload -Uz add-zsh-hook
    add-zsh-hook preexec __sorrel_preexec
    add-zsh-hook zshexit __sorrel_zshexit
    precmd_functions=(__sorrel_precmd ${precmd_functions:#__sorrel_precmd})
    __sorrel_adopt_precmd
    add-zsh-hook precmd __sorrel_wrap_prompt
fi
