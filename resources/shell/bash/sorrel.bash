# Shell integration for bash, loaded with --rcfile. It reads the user's own ~/.bashrc
# (bash has already read the system's bashrc by then, when it was built to), then marks
# where each prompt starts and ends, where a command's output starts, where the command
# ends with its exit status, and the working directory at each prompt.
#
# Every mark carries the nonce the terminal gave this shell, so output that merely looks
# like a mark counts for nothing. The marks come from hooks only; nothing is typed.

# The nonce comes in a file that only this user can read: into a plain variable, never
# exported (one of that name from the environment is dropped first), and the file deleted,
# before anything of the user's runs. No environment ever holds it.
unset __sorrel_nonce
if [[ -n ${SORREL_SHELL_NONCE_FILE-} ]]; then
    { IFS= read -r __sorrel_nonce <"$SORREL_SHELL_NONCE_FILE"; } 2>/dev/null
    command rm -f -- "$SORREL_SHELL_NONCE_FILE"
fi
unset SORREL_SHELL_NONCE_FILE
__sorrel_nonce=${__sorrel_nonce-}
# Where this shell's aliases and functions go for the app, which marks a first word that
# names nothing; not handed on to the shells started from here.
__sorrel_names_file=${SORREL_SHELL_NAMES_FILE-}
unset SORREL_SHELL_NAMES_FILE

if [[ -r ~/.bashrc ]]; then
    . ~/.bashrc
fi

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

    # Last in PROMPT_COMMAND: the user's prompt commands may have rebuilt PS1 or PS0. The
    # directory mark comes after them: what they print belongs to the prompt, what bash
    # prints after it (job notices) does not.
    # Builtins only, no process: cheap enough for every prompt.
    __sorrel_write_names() {
        [[ -n $__sorrel_names_file ]] || return 0
        { compgen -a; compgen -A function; } >|"$__sorrel_names_file" 2>/dev/null
        return 0
    }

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

    # PROMPT_COMMAND may be a string or, from bash 5.1, an array.
    if [[ $(declare -p PROMPT_COMMAND 2>/dev/null) == "declare -a"* ]]; then
        PROMPT_COMMAND=(__sorrel_precmd "${PROMPT_COMMAND[@]}" __sorrel_wrap_prompt)
    else
        PROMPT_COMMAND=__sorrel_precmd$'\n'${PROMPT_COMMAND:+$PROMPT_COMMAND$'\n'}__sorrel_wrap_prompt
    fi
    __sorrel_wrap_prompt >/dev/null # the first prompt marks its own directory
fi
