"""What each training utterance says: its source (the recorded voice, a natural voice or
espeak-ng) and its text, as gen_data.py draws them.

These are an utterance's first random draws, before anything about its sound, so
check_held_out.py can replay every utterance a recipe made without synthesising one. A draw
that says a held-out prompt's text (human.held_out_texts), whole or, for a text of several
words, within its own, is drawn again: held-out prompts are kept out of training by their text
as well as by their recording. Replaying a
recipe run before that rule (Texts(..., refuse=False)) gives the texts it made then.
"""

import human
import phrases


def says(text, refused):
    """Whether text says one of refused whole, or one of several words among its own."""
    if text in refused:
        return True
    padded = f" {text} "
    return any(" " in r and f" {r} " in padded for r in refused)


class Texts:
    def __init__(self, with_human, refuse=True):
        self.words = phrases.load_words()
        self.prompts = human.split_prompts()[0] if with_human else []
        self.prompt_words = human.prompt_words() if with_human else []
        self.refused = human.held_out_texts() if refuse else frozenset()

    def _espeak_text(self, rng, prompt_share):
        # No draw at a share of 0, so that earlier recipes make the same data as before.
        if self.prompts and prompt_share > 0 and rng.random() < prompt_share:
            if rng.random() < 0.5:
                return rng.choice(self.prompts)[2]
            return " ".join(rng.choice(self.prompt_words)
                            for _ in range(rng.choice([1, 1, 2, 3, 4])))
        return phrases.training_text(rng, self.words)

    def espeak_text(self, rng, prompt_share):
        """Mostly phrases.training_text; a share is the human speaker's words in other voices:
        a training prompt's text, or a few of the prompts' words."""
        while True:
            text = self._espeak_text(rng, prompt_share)
            if not says(text, self.refused):
                return text

    def human_prompts(self, rng, concat):
        """The training prompts one human utterance says: mostly one, for a share of concat
        two to four in a row."""
        # No draw at a share of 0, so that earlier recipes make the same data as before.
        count = rng.choice([2, 2, 3, 4]) if concat > 0 and rng.random() < concat else 1
        return [rng.choice(self.prompts) for _ in range(count)]

    def draw(self, rng, human_share, concat, natural_share, prompt_share):
        """("human", [prompt, ...]) or ("natural" | "espeak", text)."""
        if self.prompts and rng.random() < human_share:
            return "human", self.human_prompts(rng, concat)
        # No draw at a share of 0, so that earlier recipes make the same data as before.
        if natural_share > 0 and rng.random() < natural_share:
            return "natural", self.espeak_text(rng, prompt_share)
        return "espeak", self.espeak_text(rng, prompt_share)
