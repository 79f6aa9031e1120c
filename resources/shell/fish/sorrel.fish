# Shell integration for fish, sourced by --init-command once fish has read the user's
# configuration. It marks where each prompt starts and ends, where a command's output
# starts, where the command ends with its exit status, and the working directory at each
# prompt.
#
# Every mark carries the nonce the terminal gave this shell, so output that merely looks
# like a mark counts for nothing. The marks come from events only; nothing is typed.

# The nonce comes in a file that only this user can read, taken only now, after the
# user's configuration: into a global variable that is never exported (one of that name
# from the environment is dropped first). The terminal's own shell deletes the file it was
# handed; a fish started inside it reads the instance's file, which stays for the next
# one. No environment ever holds the nonce, that of the programs config.fish started
# included: only the files' paths.
set -e -g __sorrel_nonce
if set -q SORREL_SHELL_NONCE_FILE[1]; and test -f "$SORREL_SHELL_NONCE_FILE"
    read -g -u __sorrel_nonce <$SORREL_SHELL_NONCE_FILE
    command rm -f -- $SORREL_SHELL_NONCE_FILE
else if set -q SORREL_NEST_FILE[1]; and test -O "$SORREL_NEST_FILE"
    read -g -u __sorrel_nonce <$SORREL_NEST_FILE
end
set -e -g SORREL_SHELL_NONCE_FILE
# Where this shell's functions (its aliases among them) and abbreviations go for the app,
# which marks a first word that names nothing; not handed on to the shells started here.
set -g __sorrel_names_file
set -q SORREL_SHELL_NAMES_FILE[1]; and set -g __sorrel_names_file $SORREL_SHELL_NAMES_FILE
set -e -g SORREL_SHELL_NAMES_FILE
set -q __sorrel_nonce; or set -g -u __sorrel_nonce

if test -n "$__sorrel_nonce"; and not set -q __sorrel_installed
    set -g __sorrel_installed 1
    set -g __sorrel_ran

    # Wraps the user's fish_prompt in the prompt marks; again whenever the user (or a
    # theme) defines a new one.
    function __sorrel_wrap_prompt
        if functions -q __sorrel_user_fish_prompt
            and string match -q '*__sorrel_user_fish_prompt*' -- (functions fish_prompt)
            return
        end
        functions -e __sorrel_user_fish_prompt
        functions -q fish_prompt
        and functions -c fish_prompt __sorrel_user_fish_prompt
        or function __sorrel_user_fish_prompt
            printf '> '
        end
        function fish_prompt
            # First of all, so that the user's prompt sees the last command's status.
            set -l lines (__sorrel_user_fish_prompt)
            set lines[1] (printf '\e]133;A;sorrel=%s\a' $__sorrel_nonce)"$lines[1]"
            set lines[-1] "$lines[-1]"(printf '\e]133;B;sorrel=%s\a' $__sorrel_nonce)
            printf '%s\n' $lines
        end
    end

    function __sorrel_preexec --on-event fish_preexec
        # An empty command line runs nothing: no block.
        string length -q -- (string trim -- $argv[1])
        or return
        set -g __sorrel_ran 1
        printf '\e]133;C;sorrel=%s\a' $__sorrel_nonce
    end

    # What the command left unread in the terminal (keys typed to it, the terminal's
    # answers to its queries) would otherwise become the start of the next command line.
    # It goes before the end mark: the terminal writes nothing new for the prompt until it
    # has seen that mark. fish's read has no timeout, so the terminal's input queue is
    # flushed (TCFLSH, TCIFLUSH) by perl, which Debian always has; elsewhere nothing is.
    set -g __sorrel_can_discard
    if test -r /proc/self/stat; and command -q perl
        set -g __sorrel_can_discard 1
    end
    function __sorrel_discard_input
        test -n "$__sorrel_can_discard"; and isatty stdin; or return 0
        command perl -e 'ioctl(STDIN, 0x540B, 0)' 2>/dev/null
        return 0
    end

    function __sorrel_postexec --on-event fish_postexec
        set -l last $status
        if test -n "$__sorrel_ran"
            set -g __sorrel_ran
            __sorrel_discard_input
            printf '\e]133;D;%s;sorrel=%s\a' $last $__sorrel_nonce
            # Right after the end: what fish prints next (job notices) is not the prompt's.
            __sorrel_directory
            set -g __sorrel_marked_directory 1
        end
    end

    # A shell that ends while its command line runs (`exit`) ends that command's block:
    # the shell it was started from goes on with its own marks.
    function __sorrel_exit --on-event fish_exit
        if test -n "$__sorrel_ran"
            set -g __sorrel_ran
            printf '\e]133;D;%s;sorrel=%s\a' $argv[1] $__sorrel_nonce
        end
    end

    function __sorrel_directory
        printf '\e]7;file://%s%s;sorrel=%s\a' (prompt_hostname) (string escape --style=url -- $PWD) $__sorrel_nonce
    end

    set -g __sorrel_marked_directory
    function __sorrel_prompt --on-event fish_prompt
        # Builtins only, no process: cheap enough for every prompt.
        if test -n "$__sorrel_names_file"
            begin
                functions -n
                abbr --list
            end >$__sorrel_names_file 2>/dev/null
        end
        if test -n "$__sorrel_marked_directory"
            set -g __sorrel_marked_directory
        else
            __sorrel_directory
        end
        __sorrel_wrap_prompt
    end

    __sorrel_wrap_prompt
end
