"""Texts alone, for the prediction network's own language-model loss (train.py --text-lm).

The prediction network is the transducer's internal language model: what it predicts with no
sound decides how a word heard only roughly is spelt. Trained on text as well as speech, it
learns to spell the words the recogniser is to know, even those no recording says: the
vocabulary of all usable prompts (human.prompt_words: only the held-out prompts' recordings
and whole texts stay out, not their words), the training prompts' texts and the training
command phrases and dictionary words (phrases.training_text, which never gives a held-out
command). A text that says a held-out prompt's text (draws.says) is drawn again.
"""

import draws
import human
import phrases


class TextSource:
    def __init__(self, refused=None):
        self.prompts = [t for _, _, t in human.split_prompts()[0]]
        self.prompt_words = human.prompt_words()
        self.words = phrases.load_words()
        self.refused = human.held_out_texts() if refused is None else refused

    def text(self, rng):
        while True:
            text = self._text(rng)
            if not draws.says(text, self.refused):
                return text

    def _text(self, rng):
        r = rng.random()
        if r < 0.5:
            return " ".join(rng.choice(self.prompt_words)
                            for _ in range(rng.choice([1, 1, 2, 3, 4])))
        if r < 0.7:
            return rng.choice(self.prompts)
        return phrases.training_text(rng, self.words)

    def batch(self, rng, count):
        return [self.text(rng) for _ in range(count)]
