# Shell integration for zsh, first half: zsh finds this file because the terminal
# pointed ZDOTDIR here, for its own shell and for every zsh started inside it. It puts
# the user's own ZDOTDIR back, reads the user's .zshenv, and points ZDOTDIR here once
# more, for this shell only, so that zsh reads our .zshrc.

# The nonce comes in a file that only this user can read: into a plain parameter, never
# exported (one of that name from the environment is dropped first), before anything of
# the user's runs. The terminal's own shell deletes the file it was handed; a zsh started
# inside it reads the instance's file, which stays for the next one. No environment ever
# holds the nonce, only the files' paths.
unset __sorrel_nonce
if [[ -n ${SORREL_SHELL_NONCE_FILE-} ]]; then
    { IFS= read -r __sorrel_nonce <$SORREL_SHELL_NONCE_FILE } 2>/dev/null
    command rm -f -- $SORREL_SHELL_NONCE_FILE
elif [[ -O ${SORREL_NEST_FILE-} ]]; then
    { IFS= read -r __sorrel_nonce <$SORREL_NEST_FILE } 2>/dev/null
fi
unset SORREL_SHELL_NONCE_FILE
typeset -g __sorrel_nonce=${__sorrel_nonce-}
# Where this shell's aliases and functions go for the app, which marks a first word that
# names nothing; not handed on to the shells started from here.
typeset -g __sorrel_names_file=${SORREL_SHELL_NAMES_FILE-}
unset SORREL_SHELL_NAMES_FILE
typeset -g __sorrel_dir=$ZDOTDIR

if (( ${+SORREL_USER_ZDOTDIR} )); then
    ZDOTDIR=$SORREL_USER_ZDOTDIR
    unset SORREL_USER_ZDOTDIR
else
    unset ZDOTDIR
fi

if [[ -f ${ZDOTDIR:-$HOME}/.zshenv ]]; then
    source ${ZDOTDIR:-$HOME}/.zshenv
fi

if [[ -o interactive && -n $__sorrel_nonce ]]; then
    # The user's ZDOTDIR, as their .zshenv left it; our .zshrc restores it.
    if (( ${+ZDOTDIR} )); then
        typeset -g __sorrel_user_zdotdir=$ZDOTDIR __sorrel_user_zdotdir_type=${(t)ZDOTDIR}
    else
        unset __sorrel_user_zdotdir __sorrel_user_zdotdir_type
    fi
    # Not exported: programs started before our .zshrc must not inherit it.
    unset ZDOTDIR
    typeset -g ZDOTDIR=$__sorrel_dir
fi
