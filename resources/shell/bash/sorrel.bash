# Shell integration for bash, loaded with --rcfile by the shell the terminal starts. It
# reads the user's own ~/.bashrc (bash has already read the system's bashrc by then, when
# it was built to), then sets up the marks (marks.bash).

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

. "${BASH_SOURCE[0]%/*}/marks.bash"
