# Shell integration for bash: marks where each prompt starts and ends, where a command's
# output starts, where the command ends with its exit status, and the working directory
# at each prompt. Sourced once the user's ~/.bashrc has run, with __sorrel_nonce set.
#
# Every mark carries the nonce the terminal gave this shell, so output that merely looks
# like a mark counts for nothing. The marks come from hooks only; nothing is typed.

# Exactly the PROMPT_COMMAND that the terminal puts in its shells' environment.
__sorrel_loader='__sorrel_status=$?; if [[ -n ${__sorrel_tried-} ]]; then __sorrel_prompt; elif [[ -O ${SORREL_NEST_FILE-} ]]; then . "${SORREL_NEST_FILE%/*}/bash/nest.bash"; fi'
__sorrel_tried=1
__sorrel_prompt() { :; } # until the marks are set up, if they ever are

if [[ -n $__sorrel_nonce && -z ${__sorrel_installed-} ]]; then
    __sorrel_installed=1

    # In PS1, between \[ \] so that readline gives them no width.
    __sorrel_mark_a="\[\e]133;A;sorrel=$__sorrel_nonce\a\]"
    __sorrel_mark_b="\[\e]133;B;sorrel=$__sorrel_nonce\a\]"
    # PS0 is shown once per command line that is run, never for an empty one. Expanding
    # the array element sets __sorrel_ran as a side effect and adds no text.
    __sorrel_ps0="\e]133;C;sorrel=$__sorrel_nonce\a"'${__sorrel_none[__sorrel_ran=1]-}'
    __sorrel_ran=

    # Percent-encodes $1 byte by byte into __sorrel_url.
    __sorrel_urlencode() {
        local LC_ALL=C s=$1 c i
        __sorrel_url=
        for ((i = 0; i < ${#s}; i++)); do
            c=${s:i:1}
            case $c in
            [A-Za-z0-9/._~-]) __sorrel_url+=$c ;;
            *)
                printf -v c '%%%02X' "'$c"
                __sorrel_url+=$c
                ;;
            esac
        done
    }

    # What the command left unread in the terminal (keys typed to it, the terminal's
    # answers to its queries) would otherwise become the start of the next command line.
    # It goes before the end mark: the terminal writes nothing new for the prompt until it
    # has seen that mark. Non-canonical reads (-N) see a line that has no end yet.
    __sorrel_discard_input() {
        [[ -t 0 ]] || return 0
        local junk
        while IFS= read -r -s -t 0.001 -N 4096 junk 2>/dev/null; do :; done
        return 0
    }

    # First in PROMPT_COMMAND: takes the status before anything else can change it, and
    # hands it on unchanged to the user's prompt commands.
    __sorrel_precmd() {
        local status=$?
        if [[ -n $__sorrel_ran ]]; then
            __sorrel_ran=
            __sorrel_discard_input
            printf '\e]133;D;%s;sorrel=%s\a' "$status" "$__sorrel_nonce"
        fi
        return $status
    }

    # Builtins only, no process: cheap enough for every prompt.
    __sorrel_write_names() {
        [[ -n ${__sorrel_names_file-} ]] || return 0
        { compgen -a; compgen -A function; } >|"$__sorrel_names_file" 2>/dev/null
        return 0
    }

    # Last in PROMPT_COMMAND: the user's prompt commands may have rebuilt PS1 or PS0. The
    # directory mark comes after them: what they print belongs to the prompt, what bash
    # prints after it (job notices) does not.
    __sorrel_wrap_prompt() {
        local status=$? prompt
        __sorrel_write_names
        __sorrel_urlencode "$PWD"
        printf '\e]7;file://%s%s;sorrel=%s\a' "$HOSTNAME" "$__sorrel_url" "$__sorrel_nonce"
        if [[ $PS1 != "$__sorrel_mark_a"*"$__sorrel_mark_b" ]]; then
            prompt=${PS1//"$__sorrel_mark_a"/}
            prompt=${prompt//"$__sorrel_mark_b"/}
            PS1=$__sorrel_mark_a$prompt$__sorrel_mark_b
        fi
        if [[ ${PS0-} != *"$__sorrel_ps0" ]]; then
            PS0=${PS0-}
            PS0=${PS0//"$__sorrel_ps0"/}$__sorrel_ps0
        fi
        return $status
    }

    # The marks' commands at each prompt, the user's prompt commands between them: the
    # status the last command left reaches each of those unchanged.
    __sorrel_return() { return "$1"; }
    __sorrel_prompt() {
        local __sorrel_cmd
        __sorrel_return "${__sorrel_status-0}"
        __sorrel_precmd
        for __sorrel_cmd in "${__sorrel_user_prompt_command[@]}"; do
            __sorrel_return "${__sorrel_status-0}"
            eval "$__sorrel_cmd"
        done
        __sorrel_wrap_prompt
    }

    # A shell that ends while its command line runs (`exit`) ends that command's block:
    # the shell it was started from goes on with its own marks. A trap of the user's stays.
    __sorrel_exit() {
        local status=$?
        if [[ -n $__sorrel_ran ]]; then
            __sorrel_ran=
            printf '\e]133;D;%s;sorrel=%s\a' "$status" "$__sorrel_nonce"
        fi
    }
    [[ -z $(trap -p EXIT) ]] && trap __sorrel_exit EXIT

    # PROMPT_COMMAND is exported as the loader (the same text the terminal set), which bash
    # imports from the environment: a bash started from this one loads the marks too. The
    # user's prompt commands (a string or, from bash 5.1, an array) run from our hook.
    __sorrel_user_prompt_command=()
    if [[ $(declare -p PROMPT_COMMAND 2>/dev/null) == "declare -a"* ]]; then
        __sorrel_user_prompt_command=("${PROMPT_COMMAND[@]}")
    elif [[ -n ${PROMPT_COMMAND-} ]]; then
        __sorrel_user_prompt_command=("$PROMPT_COMMAND")
    fi
    for __sorrel_cmd in "${!__sorrel_user_prompt_command[@]}"; do
        __sorrel_user_prompt_command[__sorrel_cmd]=${__sorrel_user_prompt_command[__sorrel_cmd]//"$__sorrel_loader"/}
        [[ ${__sorrel_user_prompt_command[__sorrel_cmd]} == *[![:space:]\;]* ]] ||
            unset '__sorrel_user_prompt_command[__sorrel_cmd]'
    done
    unset __sorrel_cmd PROMPT_COMMAND
    export PROMPT_COMMAND=$__sorrel_loader
    __sorrel_wrap_prompt >/dev/null # the first prompt marks its own directory
fi
